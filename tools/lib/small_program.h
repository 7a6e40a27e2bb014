#pragma once
// The small program `pack` writes by default (host/small/small_format.h):
// the loader, then the packed program (the small stub with its song
// payload) compressed by liblzma into one raw LZMA stream, then the
// trailer. The loader decodes it in memory at start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// loader + compressed program + trailer. False, with a message, when the
// compressor fails or the program is larger than the loader unpacks;
// std::bad_alloc when the compressor runs out of memory.
bool smallProgramPack(const uint8_t* loader, size_t loaderSize, const std::vector<uint8_t>& program,
                      std::vector<uint8_t>& out, std::string& error);

// What the loader unpacks from a small program's bytes, with the loader's
// own decoder and checks; false, with the reason, where it would refuse.
bool smallProgramUnpack(const std::vector<uint8_t>& file, std::vector<uint8_t>& program, std::string& error);
