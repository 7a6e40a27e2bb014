// The small program's LZMA decoder against liblzma's raw encoder: every
// setting and kind of data decodes to its bytes, and damaged or cut streams
// end in a refusal without a write outside the output. And the call filter
// in front of the compressor, undone behind the decoder.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <vector>

#include "engine/math/dsp.h"
#include "host/small/call_filter.h"
#include "host/small/lzma_decoder.h"

namespace {

struct Encoded {
    std::vector<uint8_t> stream;
    uint8_t properties;
};

Encoded encode(const std::vector<uint8_t>& data, uint32_t lc, uint32_t lp, uint32_t pb) {
    lzma_options_lzma o;
    EXPECT_FALSE(lzma_lzma_preset(&o, 6));
    o.lc = lc, o.lp = lp, o.pb = pb;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    Encoded e{std::vector<uint8_t>(data.size() + data.size() / 2 + 1024), static_cast<uint8_t>((pb * 5 + lp) * 9 + lc)};
    size_t size = 0;
    EXPECT_EQ(
        lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), e.stream.data(), &size, e.stream.size()),
        LZMA_OK);
    e.stream.resize(size);
    return e;
}

// Decodes into an output with guard bytes behind it, which must stay as they are.
bool decode(const std::vector<uint8_t>& stream, uint8_t properties, size_t size, std::vector<uint8_t>& out) {
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> buffer(size + kGuard, 0xA5);
    std::vector<uint16_t> probs(kLzmaProbabilities);
    const bool ok = lzmaDecode(stream.data(), stream.size(), buffer.data(), size, properties, probs.data());
    for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xA5) << "written past the output at " << i;
    out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    return ok;
}

// Noise, long runs, repeated phrases at all distances, and the mixture.
std::vector<uint8_t> sample(size_t size, int kind) {
    std::vector<uint8_t> d(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = lcgNext(x);
        switch (kind) {
        case 0: d[i] = static_cast<uint8_t>(x >> 24); break;
        case 1: d[i] = static_cast<uint8_t>(i / 5000); break;
        case 2: d[i] = static_cast<uint8_t>("a song, a song, a longer song "[i % 30] + (i / 7919) % 3); break;
        default: d[i] = (x >> 28) < 3 ? static_cast<uint8_t>(x >> 16) : i > 300 ? d[i - 1 - (x >> 20) % 300] : 0;
        }
    }
    return d;
}

TEST(LzmaDecoder, DecodesWhatLiblzmaEncodes) {
    struct Setting {
        uint32_t lc, lp, pb;
    };
    for (const Setting s :
         {Setting{3, 0, 2}, Setting{3, 0, 0}, Setting{0, 0, 0}, Setting{4, 0, 4}, Setting{1, 3, 1}, Setting{0, 4, 2}}) {
        for (int kind = 0; kind < 4; ++kind) {
            for (const size_t size : {size_t{1}, size_t{2}, size_t{777}, size_t{150000}}) {
                const std::vector<uint8_t> data = sample(size, kind);
                const Encoded e = encode(data, s.lc, s.lp, s.pb);
                std::vector<uint8_t> out;
                ASSERT_TRUE(decode(e.stream, e.properties, data.size(), out))
                    << "lc " << s.lc << " lp " << s.lp << " pb " << s.pb << " kind " << kind << " size " << size;
                EXPECT_EQ(out, data) << "lc " << s.lc << " lp " << s.lp << " pb " << s.pb << " kind " << kind;
            }
        }
    }
}

TEST(LzmaDecoder, RefusesCutDamagedAndMisfitStreams) {
    const std::vector<uint8_t> data = sample(20000, 3);
    const Encoded e = encode(data, 3, 0, 0);
    std::vector<uint8_t> out;
    // Cut anywhere before its last bytes: the stream runs out.
    for (size_t cut = 0; cut + 5 < e.stream.size(); cut += 97) {
        const std::vector<uint8_t> part(e.stream.begin(), e.stream.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(decode(part, e.properties, data.size(), out)) << "cut at " << cut;
    }
    // A flipped bit gives a refusal or other bytes, never a write outside.
    int refused = 0;
    for (size_t at = 0; at < e.stream.size(); at += 13) {
        std::vector<uint8_t> bad = e.stream;
        bad[at] ^= static_cast<uint8_t>(1u << (at % 8));
        refused += !decode(bad, e.properties, data.size(), out);
    }
    EXPECT_GT(refused, 0);
    // Asked for fewer bytes than the stream holds: a match across the end
    // is refused, and what decodes is the start of the data.
    for (size_t size = 1; size < data.size(); size += 331) {
        if (decode(e.stream, e.properties, size, out)) {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << size;
        }
    }
    // Asked for more than the stream holds, or with properties out of range.
    EXPECT_FALSE(decode(e.stream, e.properties, data.size() + 1, out));
    for (const uint8_t properties : {uint8_t(225), uint8_t(255), uint8_t((0 * 5 + 2) * 9 + 3)})
        EXPECT_FALSE(decode(e.stream, properties, data.size(), out)) << int(properties);
    // Its first byte is always zero.
    std::vector<uint8_t> bad = e.stream;
    bad[0] = 1;
    EXPECT_FALSE(decode(bad, e.properties, data.size(), out));
}

// A call's operand becomes its target, the bytes around stay, and the
// reverse scan restores every byte: E8 bytes inside operands, runs of E8
// and an E8 too near the end included.
TEST(CallFilter, MakesCallOperandsAbsoluteAndRelativeAgain) {
    std::vector<uint8_t> code = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0xC3, 0xE8, 0xFB, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> shifted = code;
    callOperandsShift(shifted.data(), shifted.size(), +1);
    // 0x10 from the end of the call at 6 is 0x16; -5 from 12 is 7.
    EXPECT_EQ(shifted, (std::vector<uint8_t>{0x90, 0xE8, 0x16, 0x00, 0x00, 0x00, 0xC3, 0xE8, 0x07, 0x00, 0x00, 0x00}));
    callOperandsShift(shifted.data(), shifted.size(), -1);
    EXPECT_EQ(shifted, code);

    for (int kind = 0; kind < 4; ++kind) {
        std::vector<uint8_t> data = sample(5000, kind);
        for (size_t i = kind; i < data.size(); i += 7 + kind) data[i] = 0xE8;
        data.insert(data.end(), {0xE8, 0xE8, 0xE8});
        std::vector<uint8_t> round = data;
        callOperandsShift(round.data(), round.size(), +1);
        EXPECT_NE(round, data) << kind;
        callOperandsShift(round.data(), round.size(), -1);
        EXPECT_EQ(round, data) << kind;
    }
}

}  // namespace
