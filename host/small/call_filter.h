#pragma once
// The operands of x86 CALL instructions (E8 and a 32-bit displacement from
// the instruction's end) made absolute before compression and relative
// again after it: the calls of one function from many places then carry
// the same four bytes, which LZMA finds as repeats (about 1 % of the small
// program's stream). Every E8 byte with four bytes after it counts,
// wherever it stands, and its four bytes are skipped, so the scan that
// undoes the change meets the E8 bytes the first scan met, whatever the
// bytes mean. Header only, for the tool and the freestanding loader.
#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"

// sign +1 makes the operands absolute, -1 relative again.
inline void callOperandsShift(uint8_t* bytes, size_t size, int sign) {
    for (size_t i = 0; i + 5 <= size;) {
        if (bytes[i] != 0xE8) {
            ++i;
            continue;
        }
        uint8_t* p = bytes + i + 1;
        uint32_t v = readLe32(p);
        const uint32_t end = static_cast<uint32_t>(i + 5);
        v = sign > 0 ? v + end : v - end;
        for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
        i += 5;
    }
}
