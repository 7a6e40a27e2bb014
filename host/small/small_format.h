#pragma once
// The small program as `pianola-tool pack` writes it:
//
//   loader | LZMA stream | trailer (32 bytes)
//
// The loader (unpack_main.cpp) decodes the stream in memory into the packed
// program proper, the small stub with its song payload (song_payload.h),
// and runs that from a memory file. The trailer holds the stream's size,
// the program's size and its CRC-32 (crc32.h), the LZMA properties byte,
// the filter byte (kSmallCallFilter: the stream holds the program with its
// call operands made absolute, call_filter.h; 0: as it is) and two zero
// bytes (each number 32-bit little-endian), then the 16-byte mark
// kSmallMark.
#include <cstddef>
#include <cstdint>

constexpr size_t kSmallTrailer = 32;
constexpr char kSmallMark[17] = "pianola small 1\n";  // 16 bytes, no zero
constexpr size_t kSmallMarkSize = sizeof kSmallMark - 1;
constexpr uint8_t kSmallCallFilter = 1;
// The largest program the loader unpacks: the stub and a song image of the
// payload's limit with its credit.
constexpr uint32_t kSmallProgramLimit = (1u << 28) + (1u << 24);
