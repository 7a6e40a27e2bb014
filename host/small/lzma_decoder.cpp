#include "host/small/lzma_decoder.h"

namespace {

// Probabilities are 11-bit (2048 = certain); each decoded bit moves its
// probability 1/32 of the way towards what it was.
constexpr uint32_t kProbBits = 11;
constexpr uint16_t kProbHalf = 1u << (kProbBits - 1);
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kTopValue = 1u << 24;

constexpr unsigned kStates = 12;
constexpr unsigned kPosStatesMax = 16;
constexpr unsigned kEndPosModel = 14;
constexpr unsigned kFullDistances = 128;
constexpr unsigned kMatchMinLength = 2;

// One length coder: choice, choice 2, low (8 per position state), middle
// (8 per position state), high (256).
constexpr unsigned kLenChoice = 0, kLenChoice2 = 1, kLenLow = 2, kLenMid = kLenLow + kPosStatesMax * 8,
                   kLenHigh = kLenMid + kPosStatesMax * 8, kLenCoder = kLenHigh + 256;

// The probability slots, one array: offsets of each model.
constexpr unsigned kIsMatch = 0, kIsRep = kIsMatch + kStates * kPosStatesMax, kIsRepG0 = kIsRep + kStates,
                   kIsRepG1 = kIsRepG0 + kStates, kIsRepG2 = kIsRepG1 + kStates, kIsRep0Long = kIsRepG2 + kStates,
                   kPosSlot = kIsRep0Long + kStates * kPosStatesMax, kPosSpecial = kPosSlot + 4 * 64,
                   kAlign = kPosSpecial + kFullDistances - kEndPosModel, kMatchLen = kAlign + 16,
                   kRepLen = kMatchLen + kLenCoder, kLiteral = kRepLen + kLenCoder;
static_assert(kLiteral == 1846, "the models of the LZMA format");

// The range decoder. Past the end of the input it reads zeros and marks the
// stream as overrun.
struct RangeDecoder {
    const uint8_t* in;
    const uint8_t* end;
    uint32_t range, code;
    bool overrun;

    uint8_t next() {
        if (in == end) {
            overrun = true;
            return 0;
        }
        return *in++;
    }
    void normalize() {
        if (range < kTopValue) {
            range <<= 8;
            code = code << 8 | next();
        }
    }
    unsigned bit(uint16_t& p) {
        const uint32_t bound = (range >> kProbBits) * p;
        unsigned b;
        if (code < bound) {
            range = bound;
            p = static_cast<uint16_t>(p + (((1u << kProbBits) - p) >> kMoveBits));
            b = 0;
        } else {
            range -= bound;
            code -= bound;
            p = static_cast<uint16_t>(p - (p >> kMoveBits));
            b = 1;
        }
        normalize();
        return b;
    }
    // count bits of equal probability, the highest first.
    uint32_t direct(unsigned count) {
        uint32_t v = 0;
        while (count--) {
            range >>= 1;
            const uint32_t one = code >= range;
            code -= range & (0u - one);
            v = v << 1 | one;
            normalize();
        }
        return v;
    }
    // A symbol of `count` bits coded by a binary tree, the highest bit first.
    unsigned tree(uint16_t* probs, unsigned count) {
        unsigned m = 1;
        for (unsigned i = 0; i < count; ++i) m = m << 1 | bit(probs[m]);
        return m - (1u << count);
    }
    // The same with the lowest bit first.
    unsigned reverseTree(uint16_t* probs, unsigned count) {
        unsigned m = 1, symbol = 0;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned b = bit(probs[m]);
            m = m << 1 | b;
            symbol |= b << i;
        }
        return symbol;
    }
    // A match length less kMatchMinLength: 0 to 7, 8 to 15 or 16 to 271.
    unsigned length(uint16_t* coder, unsigned posState) {
        if (bit(coder[kLenChoice]) == 0) return tree(coder + kLenLow + posState * 8, 3);
        if (bit(coder[kLenChoice2]) == 0) return 8 + tree(coder + kLenMid + posState * 8, 3);
        return 16 + tree(coder + kLenHigh, 8);
    }
};

}  // namespace

bool lzmaDecode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, uint8_t properties, uint16_t* probs) {
    if (properties >= 9 * 5 * 5) return false;
    const unsigned lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
    if (lc + lp > kLzmaMaxContextBits) return false;
    for (size_t i = 0; i < kLiteral + (0x300u << (lc + lp)); ++i) probs[i] = kProbHalf;

    RangeDecoder rc{in, in + inSize, 0xFFFFFFFFu, 0, false};
    if (rc.next() != 0) return false;  // the encoder's first byte is always 0
    for (int i = 0; i < 4; ++i) rc.code = rc.code << 8 | rc.next();
    if (rc.code == rc.range) return false;

    const size_t posMask = (size_t{1} << pb) - 1, literalMask = (size_t{1} << lp) - 1;
    // Distances less one: rep0 is the latest.
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    unsigned state = 0;
    size_t pos = 0;
    while (pos < outSize && !rc.overrun) {
        const unsigned posState = static_cast<unsigned>(pos & posMask);
        if (rc.bit(probs[kIsMatch + state * kPosStatesMax + posState]) == 0) {
            // A literal, in the context of the previous byte's top lc bits
            // and the position's low lp bits; after a match, steered by the
            // byte at rep0 until the first bit that differs.
            const unsigned previous = pos > 0 ? out[pos - 1] : 0;
            uint16_t* coder = probs + kLiteral + 0x300u * (((pos & literalMask) << lc) + (previous >> (8 - lc)));
            unsigned symbol = 1;
            if (state >= 7) {
                if (rep0 >= pos) return false;
                unsigned match = out[pos - rep0 - 1];
                do {
                    const unsigned matchBit = match >> 7 & 1;
                    match <<= 1;
                    const unsigned b = rc.bit(coder[((1 + matchBit) << 8) + symbol]);
                    symbol = symbol << 1 | b;
                    if (matchBit != b) break;
                } while (symbol < 0x100);
            }
            while (symbol < 0x100) symbol = symbol << 1 | rc.bit(coder[symbol]);
            out[pos++] = static_cast<uint8_t>(symbol);
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }
        unsigned length;
        if (rc.bit(probs[kIsRep + state]) != 0) {
            // A repeated distance: rep0 for a single byte or a length, or an
            // older one brought to the front.
            if (pos == 0) return false;
            if (rc.bit(probs[kIsRepG0 + state]) == 0) {
                if (rc.bit(probs[kIsRep0Long + state * kPosStatesMax + posState]) == 0) {
                    if (rep0 >= pos) return false;
                    state = state < 7 ? 9 : 11;
                    out[pos] = out[pos - rep0 - 1];
                    ++pos;
                    continue;
                }
            } else {
                uint32_t distance;
                if (rc.bit(probs[kIsRepG1 + state]) == 0) {
                    distance = rep1;
                } else {
                    if (rc.bit(probs[kIsRepG2 + state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = rc.length(probs + kRepLen, posState);
            state = state < 7 ? 8 : 11;
        } else {
            // A new distance: its slot (6 bits, by length), then its middle
            // bits by model or direct, and the low four by the align model.
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = rc.length(probs + kMatchLen, posState);
            state = state < 7 ? 7 : 10;
            const unsigned slot = rc.tree(probs + kPosSlot + (length < 3 ? length : 3) * 64, 6);
            if (slot < 4) {
                rep0 = slot;
            } else {
                const unsigned bits = (slot >> 1) - 1;
                rep0 = (2u | (slot & 1u)) << bits;
                if (slot < kEndPosModel) {
                    rep0 += rc.reverseTree(probs + kPosSpecial + rep0 - slot, bits);
                } else {
                    rep0 += rc.direct(bits - 4) << 4;
                    rep0 += rc.reverseTree(probs + kAlign, 4);
                }
            }
            // The end marker (distance 2^32 - 1) before the last byte: the
            // stream is short.
            if (rep0 == 0xFFFFFFFFu) return false;
        }
        length += kMatchMinLength;
        if (rep0 >= pos || length > outSize - pos) return false;
        for (; length > 0; --length, ++pos) out[pos] = out[pos - rep0 - 1];
    }
    return pos == outSize && !rc.overrun;
}
