#pragma once
// CRC-32 (the polynomial of zlib, gzip and PNG: reflected 0xEDB88320, all
// bits set at the start and inverted at the end), bit by bit: small code, no
// table, about a millisecond for a packed program's bytes. Header only, so
// the small program's freestanding loader shares it.
#include <cstddef>
#include <cstdint>

inline uint32_t crc32Of(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
