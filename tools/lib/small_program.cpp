#include "tools/lib/small_program.h"

#include <lzma.h>

#include <cstring>
#include <new>

#include "engine/bytes.h"
#include "host/crc32.h"
#include "host/small/call_filter.h"
#include "host/small/lzma_decoder.h"
#include "host/small/small_format.h"

namespace {

// lc 3, lp 0, pb 0: bytes in the context of the previous byte's top three
// bits, no alignment of positions (x86 code and the byte-planar song have
// none worth the models); the smallest of every setting for the built-in
// song by a few dozen bytes.
constexpr uint32_t kLiteralContext = 3, kLiteralPosition = 0, kPositionBits = 0;
constexpr size_t kExtremeLimit = 4u << 20;
constexpr uint32_t kLargestDictionary = 64u << 20;

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The loader without its section headers, which nothing reads when it runs:
// its bytes up to the end of the last segment's file part, the header's
// section fields cleared. An image that is not the 64-bit ELF file expected
// stays as it is.
std::vector<uint8_t> withoutSectionHeaders(const uint8_t* elf, size_t size) {
    std::vector<uint8_t> out(elf, elf + size);
    const auto le = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int k = bytes - 1; k >= 0; --k) v = v << 8 | elf[at + static_cast<size_t>(k)];
        return v;
    };
    if (size < 64 || std::memcmp(elf,
                                 "\x7f"
                                 "ELF\x02\x01",
                                 6) != 0)
        return out;
    const uint64_t phoff = le(0x20, 8), phentsize = le(0x36, 2), phnum = le(0x38, 2);
    if (phentsize < 56 || phoff > size || phnum > (size - phoff) / phentsize) return out;
    uint64_t end = phoff + phnum * phentsize;
    for (uint64_t k = 0; k < phnum; ++k) {
        const size_t ph = static_cast<size_t>(phoff + k * phentsize);
        const uint64_t offset = le(ph + 8, 8), fileSize = le(ph + 32, 8);
        if (offset > size || fileSize > size - offset) return out;
        if (offset + fileSize > end) end = offset + fileSize;
    }
    out.resize(static_cast<size_t>(end));
    std::memset(out.data() + 0x28, 0, 8);  // e_shoff
    std::memset(out.data() + 0x3C, 0, 4);  // e_shnum, e_shstrndx
    return out;
}

}  // namespace

bool smallProgramPack(const uint8_t* loader, size_t loaderSize, const std::vector<uint8_t>& program,
                      std::vector<uint8_t>& out, std::string& error) {
    if (program.empty() || program.size() > kSmallProgramLimit) {
        error = "the program to pack is " + std::to_string(program.size()) + " bytes; the loader unpacks at most " +
                std::to_string(kSmallProgramLimit);
        return false;
    }
    // The strongest setting for programs of the usual size (a song of a few
    // hundred kilobytes at most); above that a faster one, so that a large
    // song packs in seconds and with a dictionary of at most 64 MiB.
    const bool usual = program.size() <= kExtremeLimit;
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, usual ? 9 | LZMA_PRESET_EXTREME : 6)) {
        error = "liblzma has no such preset";
        return false;
    }
    options.lc = kLiteralContext;
    options.lp = kLiteralPosition;
    options.pb = kPositionBits;
    options.nice_len = 128;
    // The whole program fits the dictionary (up to 64 MiB): a match may
    // reach back to its start.
    uint32_t dictionary = LZMA_DICT_SIZE_MIN;
    while (dictionary < program.size() && dictionary < kLargestDictionary) dictionary <<= 1;
    options.dict_size = dictionary;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::vector<uint8_t> filtered(program);
    callOperandsShift(filtered.data(), filtered.size(), +1);
    std::vector<uint8_t> stream(program.size() + program.size() / 2 + 4096);
    size_t streamSize = 0;
    const lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, filtered.data(), filtered.size(), stream.data(),
                                              &streamSize, stream.size());
    // Out of memory is the tool's one way of saying so.
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (r != LZMA_OK) {
        error = "liblzma could not compress the program (error " + std::to_string(static_cast<int>(r)) + ")";
        return false;
    }
    out = withoutSectionHeaders(loader, loaderSize);
    out.insert(out.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(streamSize));
    putLe32(out, static_cast<uint32_t>(streamSize));
    putLe32(out, static_cast<uint32_t>(program.size()));
    putLe32(out, crc32Of(program.data(), program.size()));
    out.push_back(static_cast<uint8_t>((kPositionBits * 5 + kLiteralPosition) * 9 + kLiteralContext));
    out.push_back(kSmallCallFilter);
    out.insert(out.end(), 2, 0);
    out.insert(out.end(), kSmallMark, kSmallMark + kSmallMarkSize);
    return true;
}

bool smallProgramUnpack(const std::vector<uint8_t>& file, std::vector<uint8_t>& program, std::string& error) {
    if (file.size() < kSmallTrailer ||
        std::memcmp(file.data() + file.size() - kSmallMarkSize, kSmallMark, kSmallMarkSize) != 0) {
        error = "no small program's trailer at its end";
        return false;
    }
    const uint8_t* trailer = file.data() + file.size() - kSmallTrailer;
    const uint32_t streamSize = readLe32(trailer), programSize = readLe32(trailer + 4);
    if (streamSize > file.size() - kSmallTrailer || programSize == 0 || programSize > kSmallProgramLimit ||
        trailer[13] > kSmallCallFilter) {
        error = "its trailer gives sizes that do not fit";
        return false;
    }
    program.assign(programSize, 0);
    std::vector<uint16_t> probabilities(kLzmaProbabilities);
    if (!lzmaDecode(trailer - streamSize, streamSize, program.data(), programSize, trailer[12], probabilities.data())) {
        error = "its stream does not decode";
        return false;
    }
    if (trailer[13] == kSmallCallFilter) callOperandsShift(program.data(), program.size(), -1);
    if (crc32Of(program.data(), program.size()) != readLe32(trailer + 8)) {
        error = "its checksum does not match the unpacked bytes";
        return false;
    }
    return true;
}
