// Song image -> score and bank -> song image, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "engine/bytes.h"
#include "files/input_file.h"
#include "host/embedded_song.h"
#include "player/song_image.h"
#include "songs/midi_file.h"
#include "songs/patch_bank.h"
#include "songs/song_builder.h"
#include "songs/song_compile.h"
#include "songs/song_decompile.h"
#include "songs/song_parse.h"
#include "songs/song_steps.h"
#include "songs/song_tools_helpers.h"

namespace {

// Generates song images that the validator accepts, in every form the
// reader allows: whole 32-bit ranges of division and tempo, same-tick
// global events, spans the player counts modulo 2^32, lists that pass tick
// 2^32 - 1, ticks whose events overflow the player's block, and blocks laid
// out otherwise than the compiler would. `seen` counts each form made.
struct SongGenerator {
    // Every draw advances this one generator, so a draw added, removed or moved changes all that
    // is generated after it, even with the same seed. How a distribution maps raw numbers to a
    // range is left to the standard library, so a seed may give other songs on another toolchain.
    std::mt19937 rng;
    // The keys are the same texts that EveryValidImageCompilesBackByteForByte lists at its end; a
    // key renamed in one place alone reads as 0 there and fails the test.
    std::map<std::string, int> seen;

    // Both ends are included and low must not exceed high. Callers that draw an index pass size -
    // 1, so their container must hold at least one element, or the subtraction wraps to a huge
    // bound.
    uint32_t uniform(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng); }
    // chance(3) is true for the draws 0, 1 and 2 out of 0 to 99, so chance(0) is false and
    // chance(100) true.
    bool chance(int percent) { return uniform(0, 99) < static_cast<uint32_t>(percent); }
    uint8_t value() { return static_cast<uint8_t>(uniform(0, 127)); }
    uint8_t byte() { return static_cast<uint8_t>(uniform(0, 255)); }
    uint32_t pick(std::initializer_list<uint32_t> values) {
        return *(values.begin() + uniform(0, static_cast<uint32_t>(values.size() - 1)));
    }

    // Mostly same-tick and short steps, now and then up to the longest delta.
    uint32_t delta() {
        // 35 percent are 0, 45 percent 1 to 50, 15 percent 1 to 5000 and 5 percent reach up to
        // kMaxDeltaTicks. The zeros produce several events at one tick, whose order has to survive
        // the round trip.
        const uint32_t r = uniform(0, 99);
        if (r < 35) return 0;
        if (r < 80) return uniform(1, 50);
        if (r < 95) return uniform(1, 5000);
        return uniform(5000, kMaxDeltaTicks);
    }

    // `far`: every delta near the longest, so that a list of some 300
    // events passes tick 2^32 - 1 and its ticks start again from 0.
    std::vector<ChannelEvent> list(size_t count, uint8_t highA, bool two, bool far = false) {
        // Ticks are absolute and grow by one delta per event. With `far` the smallest step is
        // 0xF00000 = 15728640, so 280 events reach at least 4404019200, past 2^32; this is why
        // callers that want the wrap ask for 280 events or more.
        std::vector<ChannelEvent> events;
        uint32_t tick = 0;
        for (size_t i = 0; i < count; ++i) {
            // The sum is meant to wrap: unsigned arithmetic is modulo 2^32, the same way
            // expectListReads adds the deltas up again.
            tick += far ? uniform(0xF00000, kMaxDeltaTicks) : delta();
            // In lists of one value b stays 0; expectListReads compares b only where it is told
            // that the list has two value planes.
            events.push_back({tick, static_cast<uint8_t>(uniform(0, highA)), two ? value() : uint8_t(0)});
        }
        return events;
    }

    // Draws again until the validator's condition holds. The four cases are a usual division (96,
    // 192, 384 or 768), the range up to 32767, the range above it, and single values at the edges.
    uint32_t division() {
        for (;;) {
            const uint32_t r = uniform(0, 3);
            const uint32_t d = r == 0   ? 96u << uniform(0, 3)
                               : r == 1 ? uniform(1, 32767)
                               : r == 2 ? uniform(32768, 0xFFFFFFFFu)
                                        : pick({1, 32767, 32768, 65535, 65536, 0x10000001, 0xFFFFFFFF});
            // 10000 is 16 * 625, so the product is 0 modulo 2^32 exactly when d is a multiple of
            // 2^28. 0x10000001 from the list above just passes: its product is 10000 modulo 2^32.
            if (d * 10000u != 0) return d;  // the validator's one condition
        }
    }

    uint32_t tempo() {
        const uint32_t r = uniform(0, 9);
        // 40 percent keep to the limit, 40 percent come from the whole 32-bit range and 20 percent
        // are edge values, among them a tempo of 0 and the first value past the limit.
        if (r < 4) return uniform(0, kMaxTempo);
        if (r < 8) return uniform(0, 0xFFFFFFFFu);
        return pick({0, kMaxTempo, kMaxTempo + 1, 0xFFFFFF, 0x1000000, 0xFFFFFFFF});
    }

    // Texts of any bytes but zero: phonemes, escapes, UTF-8 and not.
    std::string text() {
        // No zero may be in here, because a zero byte ends a text in the block; a text with one
        // inside would read back shorter than it was written.
        static const std::string alphabet = "abcdehiklmnoprstuvwxyzAEIOU !_0123456789\"\\\t\n\x01\x7F";
        std::string t;
        // A length of 0 is allowed, so empty texts occur as well.
        const uint32_t n = uniform(0, 30);
        for (uint32_t i = 0; i < n; ++i) t += alphabet[uniform(0, static_cast<uint32_t>(alphabet.size() - 1))];
        if (chance(10)) t += "\xC3\xA9";
        // A single byte from 0x80 up behind complete characters is not valid UTF-8, so these texts
        // test that the bank can carry bytes that are no text in its encoding.
        if (chance(5)) t += static_cast<char>(uniform(0x80, 0xFF));
        return t;
    }

    // Parameters from 0 to 127; with `any`, now and then the polyphony and
    // the modulation entries, which the validator leaves alone, of any byte
    // (not for records that other records overlap: the bytes would become
    // their parameters).
    std::vector<uint8_t> record(bool mayHoldAny = true) {
        // The vector starts as a zeroed header. The loop fills what lies before the polyphony
        // byte, then polyphony and entry count get their own draws, and the entries are appended
        // behind the header.
        std::vector<uint8_t> r(kPatchHeaderBytes);
        for (int i = 0; i < kPatchPolyphonyByte; ++i) r[i] = value();
        const bool any = mayHoldAny && chance(10);
        if (any) ++seen["polyphony and entries of any byte"];
        r[kPatchPolyphonyByte] = any ? byte() : value();
        // The count must agree with the bytes that follow it, since a reader finds the record's
        // end from it: each entry takes 3 bytes, so 0 to 6 entries add 0 to 18 bytes. It therefore
        // stays in range even when the other bytes are free.
        r[kPatchModCountByte] = static_cast<uint8_t>(uniform(0, 6));
        for (int e = 0; e < 3 * r[kPatchModCountByte]; ++e) r.push_back(any ? byte() : value());
        return r;
    }

    // A map in the compiler's layout, with room behind it, or with its
    // records placed anywhere: out of order, shared, overlapping, with gaps.
    std::vector<uint8_t> patchMap() {
        // With an empty map patchMapSplit gives no records, and songData() then lets channels
        // select program 0, or 0 and 1, neither of which has a record.
        if (chance(4)) {
            ++seen["empty patch map"];
            return {};
        }
        if (chance(2)) {
            // Thousands of table entries on a few records: records past
            // program 127 that share their bytes.
            ++seen["thousands of records on a few"];
            std::vector<std::vector<uint8_t>> few;
            for (uint32_t n = uniform(1, 4); n > 0; --n) few.push_back(record());
            const uint32_t entries = uniform(1000, 20000);
            // Starts from the map of the few records and widens its table afterwards. The records
            // move back by 4 bytes for each added entry, so each offset grows by the same amount:
            // with 2 records and 1000 entries, 998 entries or 3992 bytes are added, and an offset
            // of 8 becomes 4000.
            std::vector<uint8_t> map = patchMapBuild(few);
            std::vector<uint32_t> at;
            for (size_t i = 0; i < few.size(); ++i)
                at.push_back(readLe32(map.data() + 4 * i) + 4 * (entries - few.size()));
            // The new entries go between the old table and the first record, which keeps the
            // record bytes as they are. The offsets in `at` have to be read before this, while the
            // old table is still whole.
            map.insert(map.begin() + 4 * few.size(), 4 * (entries - few.size()), 0);
            for (uint32_t e = 0; e < entries; ++e) {
                // The first entries keep one record each, so that no record is left without an
                // entry. Entry 0 must stay on record 0, because the first offset also tells the
                // size of the table.
                const uint32_t o = e < few.size() ? at[e] : at[uniform(0, static_cast<uint32_t>(few.size() - 1))];
                // Offsets are written as four bytes, lowest first, whatever the byte order of the
                // host; the other tables in this generator do the same.
                for (int i = 0; i < 4; ++i) map[4 * e + i] = static_cast<uint8_t>(o >> (8 * i));
            }
            return map;
        }
        std::vector<std::vector<uint8_t>> records;
        // Channels cannot select these records, since songData() caps program numbers at 127, but
        // their bytes must still come back.
        const bool past127 = chance(3);
        if (past127) ++seen["records past program 127"];
        // Decides the layout before the records are drawn: only records that will not overlap may
        // hold bytes above 127 in polyphony and entries, so `plain` is passed on to record().
        const bool plain = chance(50);
        for (uint32_t n = past127 ? uniform(129, 140) : uniform(1, 5); n > 0; --n) records.push_back(record(plain));
        if (plain) {
            std::vector<uint8_t> map = patchMapBuild(records);
            if (chance(20)) {
                const bool full = chance(25);
                ++seen[full ? "patch map of 1048576 bytes" : "room behind the records"];
                const size_t end = map.size();
                map.resize(full ? kPatchMapLimit : end + uniform(1, 300), 0);
                // Random bytes go into the first 300 bytes behind the records at most; in a map
                // filled up to the limit the rest stays zero.
                for (size_t i = end; i < std::min(map.size(), end + 300); ++i) map[i] = chance(50) ? byte() : 0;
            }
            return map;
        }
        ++seen["patch map laid out otherwise"];
        const uint32_t table = static_cast<uint32_t>(4 * records.size());
        std::vector<uint32_t> offsets(records.size());
        // The first offset is the table's size: record 0 follows the table.
        uint32_t cursor = table;
        // Record 0 takes the last branch whatever is drawn, as there is no earlier record to point
        // at, and so lands right behind the table. Later ones share an offset in 20 percent of the
        // cases, start inside another in 15 percent, and are placed at the cursor otherwise.
        for (size_t p = 0; p < records.size(); ++p) {
            const uint32_t r = uniform(0, 99);
            if (p > 0 && r < 20) {
                offsets[p] = offsets[uniform(0, static_cast<uint32_t>(p - 1))];
            } else if (p > 0 && r < 35) {
                // Moves in by 3 to 60 bytes, which is less than a header of kPatchHeaderBytes, so
                // the new record starts within the one it was measured from and the two overlap.
                offsets[p] = offsets[uniform(0, static_cast<uint32_t>(p - 1))] + 3 * uniform(1, 20);
            } else {
                offsets[p] = cursor;
                // The cursor passes the record and, half of the time, a gap of 1 to 30 bytes that
                // belongs to no record.
                cursor += static_cast<uint32_t>(records[p].size()) + (chance(50) ? uniform(1, 30) : 0);
            }
        }
        // Every record read back stays inside: a count byte of at most 127
        // makes a record of at most kPatchHeaderBytes + 3 * 127 bytes.
        uint32_t size = *std::max_element(offsets.begin(), offsets.end()) + kPatchHeaderBytes + 3 * 127;
        // The larger of the two bounds counts: the first covers the longest record that could be
        // read at the last offset, the second all that was placed by the cursor.
        size = std::max(size, cursor) + (chance(50) ? uniform(0, 100) : 0);
        std::vector<uint8_t> map(size);
        // The fill has to stay at 127 or below at this stage. A record that starts inside another
        // may read past the bytes copied for it, and what it finds there becomes its count and
        // parameters.
        for (uint8_t& b : map) b = value();
        std::vector<size_t> order(records.size());
        for (size_t p = 0; p < order.size(); ++p) order[p] = p;
        // Where records overlap, the one copied last wins, so the random order varies which of
        // them keeps its bytes. Offsets all lie at or behind the table, so the copies do not touch
        // it.
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t p : order) std::copy(records[p].begin(), records[p].end(), map.begin() + offsets[p]);
        for (size_t p = 0; p < offsets.size(); ++p)
            for (int i = 0; i < 4; ++i) map[4 * p + i] = static_cast<uint8_t>(offsets[p] >> (8 * i));
        // Bytes that no record covers may be anything.
        std::vector<std::vector<uint8_t>> back;
        std::string error;
        // Reads the records back instead of using `records`: an overlapping copy may have changed
        // a count byte, and with it the length of a record. Marking the drawn lengths as covered
        // could leave real parameters open to bytes above 127.
        EXPECT_TRUE(patchMapSplit(map, back, error)) << error;
        std::vector<bool> covered(map.size(), false);
        for (size_t i = 0; i < table; ++i) covered[i] = true;
        for (size_t p = 0; p < back.size(); ++p)
            for (size_t i = 0; i < back[p].size(); ++i) covered[offsets[p] + i] = true;
        for (size_t i = 0; i < map.size(); ++i)
            if (!covered[i]) map[i] = byte();
        return map;
    }

    // The SpeechTexts block: none, a text count of 0, the compiler's layout,
    // texts past the 64th, tails of one long text, any other layout, or a
    // block the player ignores.
    std::vector<uint8_t> speechBlock() {
        // One draw chooses the layout: 0 to 7 no block, 8 and 9 a count of 0, 10 to 14 a block the
        // player ignores, 15 to 54 the compiler's layout and 55 to 99 a free one. The tails of one
        // long text come in between with a chance of their own.
        const uint32_t kind = uniform(0, 99);
        if (kind < 8) return {};
        if (kind < 10) {
            ++seen["a text count of 0"];
            // The four count bytes stay zero; up to three bytes behind them may be anything and
            // must survive too.
            std::vector<uint8_t> block(4 + uniform(0, 3), 0);
            for (size_t i = 4; i < block.size(); ++i) block[i] = byte();
            return block;
        }
        if (kind < 15) {
            ++seen["ignored speech block"];
            const bool huge = chance(10);
            if (huge) ++seen["bytes in a file beside the bank"];
            // A block of kSpeechTextsLimit bytes or more is what the player ignores, so its bytes
            // need no count or table that makes sense. The limit itself is drawn often because it
            // is the first such size.
            std::vector<uint8_t> block(huge         ? uniform(kBankBytesInline + 1, 90000)
                                       : chance(30) ? kSpeechTextsLimit
                                                    : uniform(kSpeechTextsLimit, 9000));
            for (uint8_t& b : block) b = byte();
            return block;
        }
        if (chance(3)) {
            // 256 texts that are tails of one long text.
            ++seen["texts on one long text"];
            std::vector<uint8_t> block(4 + 4 * 256);
            // The count is stored lowest byte first, so a 1 in the second byte means 1 * 256.
            block[1] = 1;  // the count, 256
            const uint32_t length = uniform(3000, 7000);
            // No zero inside the long text, so each tail runs to the single zero pushed after the
            // loop.
            for (uint32_t i = 0; i < length; ++i) block.push_back(static_cast<uint8_t>(uniform(1, 255)));
            block.push_back(0);
            for (uint32_t t = 0; t < 256; ++t) {
                // The table ends at 4 + 4 * 256 = 1028, where the long text begins. The upper end
                // of the range is the closing zero itself, which gives an empty text.
                const uint32_t o = uniform(4 + 4 * 256, static_cast<uint32_t>(block.size() - 1));
                for (int i = 0; i < 4; ++i) block[4 + 4 * t + i] = static_cast<uint8_t>(o >> (8 * i));
            }
            return block;
        }
        const bool many = chance(8);
        if (many) ++seen["texts past the 64th"];
        std::vector<std::string> texts;
        for (uint32_t t = many ? uniform(65, 256) : uniform(1, 5); t > 0; --t) texts.push_back(text());
        if (kind < 55) return speechTextsBuild(texts);
        ++seen["speech block laid out otherwise"];
        const uint32_t count = static_cast<uint32_t>(texts.size());
        const uint32_t table = 4 + 4 * count;
        std::vector<uint8_t> block(table);
        std::vector<uint32_t> offsets(count);
        std::vector<uint32_t> placed;  // offsets of texts written
        // Texts are appended to the block while their offsets are collected, and the table in
        // front is filled in after the loop. Its room was reserved at the start, so positions in
        // the block do not shift.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t r = uniform(0, 99);
            if (!placed.empty() && r < 20) {
                offsets[i] = placed[uniform(0, static_cast<uint32_t>(placed.size() - 1))];  // shared
            } else if (!placed.empty() && r < 35) {
                // Starts from an offset in `placed`, because the text there has already been
                // written with its closing zero; the search below cannot run past the block.
                const uint32_t at = placed[uniform(0, static_cast<uint32_t>(placed.size() - 1))];
                uint32_t end = at;
                while (block[end] != 0) ++end;
                // Both ends are possible: `at` shares the whole text, `end` points at the zero and
                // gives an empty one.
                offsets[i] = uniform(at, end);  // a tail of another text
            } else if (r < 40) {
                // The text read from here begins with bytes of the count or of the offsets, so
                // texts[i] itself is not stored. While nothing is placed yet the two branches
                // above are closed and draws 0 to 39 all come here, 40 percent; later only 35 to
                // 39 do.
                offsets[i] = uniform(0, table - 1);  // inside the count or the table
            } else {
                // Bytes in front of a text that no offset points at, which the bank has to keep as
                // filling.
                if (chance(40))
                    for (uint32_t g = uniform(1, 20); g > 0; --g) block.push_back(byte());
                offsets[i] = static_cast<uint32_t>(block.size());
                placed.push_back(offsets[i]);
                block.insert(block.end(), texts[i].begin(), texts[i].end());
                block.push_back(0);
            }
        }
        if (placed.empty()) {  // a zero for the offsets into the table to end at
            offsets[0] = static_cast<uint32_t>(block.size());
            block.insert(block.end(), texts[0].begin(), texts[0].end());
            block.push_back(0);
        }
        // The block may also end in bytes behind its last text.
        if (chance(30))
            for (uint32_t g = uniform(1, 20); g > 0; --g) block.push_back(byte());
        // Done last, as only now all offsets are known; until here the count and the table are
        // zeros.
        for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(count >> (8 * i));
        for (uint32_t t = 0; t < count; ++t)
            for (int i = 0; i < 4; ++i) block[4 + 4 * t + i] = static_cast<uint8_t>(offsets[t] >> (8 * i));
        return block;
    }

    // Draws a new song at each call. A test that has to compare the image with its source calls
    // songData() and builds the image itself.
    std::vector<uint8_t> image() { return songBuildExact(songData()); }

    // The order of the steps matters: the patch map comes before the channels, whose program
    // numbers depend on how many records it has, and the long spans and the song length are taken
    // from the finished event lists.
    SongData songData() {
        SongData song;
        song.timeDivision = division();
        if (song.timeDivision > 32767) ++seen["division above 32767"];
        uint32_t tick = 0;
        const bool farGlobals = chance(2);
        if (farGlobals) ++seen["ticks past 2^32 - 1"];
        // As in list(), 280 steps of at least 0xF00000 are enough to pass 2^32 whatever is drawn.
        for (uint32_t g = farGlobals ? uniform(280, 300) : uniform(0, 6); g > 0; --g) {
            const uint32_t d = farGlobals ? uniform(0xF00000, kMaxDeltaTicks) : delta();
            // The first event does not count here: a delta of 0 puts it at tick 0 with no other
            // event beside it.
            if (d == 0 && !song.globals.empty()) ++seen["global events at one tick"];
            tick += d;
            const uint8_t denominator = chance(50) ? static_cast<uint8_t>(1u << uniform(0, 7)) : byte();
            song.globals.push_back({tick, tempo(), byte(), denominator, byte()});
            if (song.globals.back().tempo > kMaxTempo) ++seen["tempo past the limit"];
            // Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, while 6 & 5 is
            // 4. The same test also gives 0 for a denominator of 0, which is why that is asked
            // separately.
            if ((denominator & (denominator - 1)) != 0 || denominator == 0) ++seen["denominator no power of two"];
        }
        song.patchMap = patchMap();
        std::vector<std::vector<uint8_t>> records;
        std::string error;
        EXPECT_TRUE(patchMapSplit(song.patchMap, records, error)) << error;
        // One more than the highest program that may be drawn. With 5 records it is 5, or in a
        // tenth of the songs 7, so that programs 5 and 6 can be selected without a record. The cap
        // at 128 keeps numbers within 0 to 127.
        const uint32_t programs = std::min<uint32_t>(128, static_cast<uint32_t>(records.size()) + (chance(10) ? 2 : 0));
        bool pastRecords = false;
        for (ChannelData& c : song.channels) {
            // A skipped channel keeps all its lists empty, and any other has at least one note, so
            // events without notes do not arise here. The block-overflow step below also relies on
            // that note when it calls back().
            if (chance(40)) continue;
            c.notes = list(uniform(1, 40), 127, true);
            // With no programs the bound is set to 0 by hand, as programs - 1 would wrap and
            // become 255 as a byte, past the 127 that is allowed.
            c.programs = list(uniform(0, 5), static_cast<uint8_t>(programs == 0 ? 0 : programs - 1), false);
            for (const ChannelEvent& e : c.programs) pastRecords = pastRecords || e.a >= records.size();
            c.bends = list(uniform(0, 5), 127, true);
            for (auto& k : c.controllers) k = list(uniform(0, 4), 127, false);
            if (chance(2)) {
                ++seen["ticks past 2^32 - 1"];
                // Replaces a list drawn just above; far steps in one controller list are enough
                // for the song to pass the last tick.
                c.controllers[uniform(0, 6)] = list(uniform(280, 300), 127, false, true);
            }
            if (chance(3)) {
                // Notes at one tick past the 4096 bytes of the player's block.
                ++seen["block above 4096 bytes"];
                // The new notes share one tick at or after the last note, so the list stays in
                // order. Two data bytes a note make at least 4100 bytes for 2050 notes, above 4096
                // even without counting the status byte.
                const uint32_t at = c.notes.back().tick + delta();
                for (uint32_t n = uniform(2050, 2300); n > 0; --n) c.notes.push_back({at, value(), value()});
            }
        }
        if (pastRecords) ++seen["program past the records"];
        // Looks at the whole song, so it has to follow all changes to the globals and the
        // channels.
        if (!songLongSpans(song).empty()) ++seen["span counted modulo 2^32"];
        // The first GlobalParamCount bytes are parameters and stay at 127 or below; the bytes
        // after them, up to the limit, may be anything.
        song.globalParams.resize(chance(3) ? kGlobalParamsLimit : GlobalParamCount + uniform(0, 3));
        for (size_t i = 0; i < song.globalParams.size(); ++i)
            song.globalParams[i] = i < GlobalParamCount ? value() : byte();
        song.speechTextsBlock = speechBlock();
        if (chance(20)) {
            ++seen["bytes behind the image"];
            const bool huge = chance(10);
            if (huge) ++seen["bytes in a file beside the bank"];
            for (uint32_t n = huge ? uniform(kBankBytesInline + 1, 100000) : uniform(1, 40); n > 0; --n)
                song.trailing.push_back(byte());
        }
        const uint32_t length = uniform(0, 3);
        // Half of the songs end at their last event, a quarter say 0 and a quarter any number,
        // also one before the last event. The last form needs no setting in the bank; the others
        // must be kept there.
        song.songLength = length == 0 ? 0u : length == 1 ? uniform(0, 0xFFFFFFFFu) : songLastTick(song);
        return song;
    }
};

// Reads a list through the player's view as the scheduler sums it: ticks
// modulo 2^32, each of `values` value planes from 0 modulo 256.
void expectListReads(const ListRef& list, const std::vector<ChannelEvent>& events, uint32_t values,
                     const std::string& what) {
    // An ASSERT in a helper leaves the helper alone: the calling test goes on to its next list, so
    // one run can report several broken lists.
    ASSERT_EQ(list.count, events.size()) << what;
    uint32_t tick = 0;
    uint8_t a = 0, b = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        tick += listDelta(list, i);
        // Values are stored as differences modulo 256. After a 100, a 60 is stored as 216: 100 +
        // 216 = 316, which is 60 as a byte.
        a = static_cast<uint8_t>(a + listValueByte(list, 0, i));
        ASSERT_EQ(tick, events[i].tick) << what << " event " << i;
        ASSERT_EQ(a, events[i].a) << what << " event " << i;
        if (values == 2) {
            b = static_cast<uint8_t>(b + listValueByte(list, 1, i));
            ASSERT_EQ(b, events[i].b) << what << " event " << i;
        }
    }
}

TEST(SongRoundTrip, EveryValidImageCompilesBackByteForByte) {
    SongGenerator gen{std::mt19937(20261223), {}};
    for (int i = 0; i < 600; ++i) {
        const std::vector<uint8_t> image = gen.image();
        // Asked first, so that an image the validator refuses is reported with its byte offset as
        // the generator's doing and not as a failed round trip.
        const SongCheck check = songValidate(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_TRUE(check.ok) << i << ": byte " << check.offset << ": " << check.message;
        SongData parsed;
        std::string error;
        ASSERT_TRUE(songParse(image, parsed, error)) << i << ": " << error;
        // An EXPECT, so the way through score and bank is still tried when this one differs.
        EXPECT_EQ(songBuildExact(parsed), image) << i;

        std::vector<uint8_t> midi;
        std::string bank;
        std::vector<DecompiledFile> files;
        ASSERT_TRUE(decompileSongToMemory(image, midi, bank, files, error)) << i << ": " << error;
        const BankFileReader readFile = [&files](const std::string& name, std::vector<uint8_t>& bytes, std::string&) {
            for (const DecompiledFile& f : files)
                if (f.name == name) bytes = f.bytes;
            return true;
        };
        std::vector<uint8_t> again;
        std::vector<std::string> errors, warnings;
        ASSERT_TRUE(compileSong(midi, "score.mid", bank, "bank.toml", again, errors, warnings, readFile))
            << i << ": " << errors.front();
        // The only warnings: beat-table remarks on signatures and lengths
        // that the generator produces on purpose.
        for (const std::string& w : warnings) EXPECT_NE(w.find("beat table"), std::string::npos) << i << ": " << w;
        ASSERT_EQ(again, image) << i;
    }
    for (const char* form : {"division above 32767",
                             "tempo past the limit",
                             "denominator no power of two",
                             "global events at one tick",
                             "span counted modulo 2^32",
                             "empty patch map",
                             "patch map of 1048576 bytes",
                             "room behind the records",
                             "patch map laid out otherwise",
                             "program past the records",
                             "ignored speech block",
                             "texts past the 64th",
                             "speech block laid out otherwise",
                             "bytes behind the image",
                             "records past program 127",
                             "ticks past 2^32 - 1",
                             "block above 4096 bytes",
                             "thousands of records on a few",
                             "texts on one long text",
                             "bytes in a file beside the bank",
                             "polyphony and entries of any byte",
                             "a text count of 0"}) {
        // Guards the test itself: a change in the generator or its chances that makes a form rare
        // would otherwise leave the test passing without covering it. A form that was not made at
        // all is counted as 0, since operator[] creates the entry.
        EXPECT_GE(gen.seen[form], 5) << form;
    }
}

// Checks the player's reading side against the generated data directly, not against another pass
// through the builder: an error shared by songParse and songBuildExact would cancel out in the
// round trip but shows here.
TEST(SongLists, ThePlayersViewsReadWhatTheSongBuilderWrote) {
    SongGenerator gen{std::mt19937(20261224), {}};
    for (int i = 0; i < 300; ++i) {
        const SongData song = gen.songData();
        const std::vector<uint8_t> image = songBuildExact(song);
        SongIndex index{};
        ASSERT_TRUE(songRead(index, image.data())) << i;

        const GlobalReader globals{index.globalEvents, index.globalEventCount};
        ASSERT_EQ(globals.count, song.globals.size()) << i;
        uint32_t tick = 0;
        for (uint32_t e = 0; e < globals.count; ++e) {
            const GlobalEvent& want = song.globals[e];
            // Only the tick is a running sum; tempo, signature and third byte are stored whole for
            // each event and compared as they are.
            tick += globals.delta(e);
            ASSERT_EQ(tick, want.tick) << i << ": global " << e;
            ASSERT_EQ(globals.tempo(e), want.tempo) << i << ": global " << e;
            ASSERT_EQ(globals.numerator(e), want.numerator) << i << ": global " << e;
            ASSERT_EQ(globals.denominator(e), want.denominator) << i << ": global " << e;
            ASSERT_EQ(globals.third(e), want.third) << i << ": global " << e;
        }
        for (int ch = 0; ch < 16; ++ch) {
            const ChannelData& want = song.channels[ch];
            const ChannelLists& got = index.channels[ch];
            const std::string name = std::to_string(i) + ": channel " + std::to_string(ch + 1);
            expectListReads(got.notes, want.notes, 2, name + " notes");
            // A channel without notes is checked for its note count alone; the generator gives
            // such a channel no other events.
            if (want.notes.empty()) continue;
            expectListReads(got.programs, want.programs, 1, name + " programs");
            expectListReads(got.bends, want.bends, 2, name + " bends");
            for (int k = 0; k < kControllerLists; ++k) {
                expectListReads(got.controllers[k], want.controllers[k], 1,
                                name + " controller " + std::to_string(k + 1));
            }
        }
    }
}

// A song as another tool might write it: a division above 32767, a tempo
// past the player's limit and a signature over 3 at one tick, a PatchMap
// with 3 bytes between its records, one text inside another, and bytes
// behind the image.
SongData handMadeSong() {
    SongData song;
    // Above 32767, the most that the 15 bits for ticks per quarter note in a MIDI header hold, so
    // the score needs another division and the bank keeps this one.
    song.timeDivision = 40000;
    // Both events lie at tick 0, so their order carries meaning; the first has both the tempo and
    // the denominator that the score cannot hold.
    song.globals = {{0, 4000000000u, 4, 3, 8}, {0, 500000, 3, 4, 8}};
    song.channels[0].notes = {{0, 60, 100}, {40000, 60, 0}};
    song.channels[0].programs = {{0, 1, 0}};
    song.globalParams.assign(GlobalParamCount, 64);
    // Each record has its own value, so a parameter seen in the bank tells which record it came
    // from: 10 for program 0, 20 for program 1.
    std::vector<uint8_t> a(kPatchHeaderBytes, 10), b(kPatchHeaderBytes, 20);
    // Left at 10 and 20, the count bytes would announce entries that are not there.
    a[kPatchModCountByte] = b[kPatchModCountByte] = 0;
    // Two offsets take 8 bytes, so record 0 starts at 8. With a header of 90 bytes and the 3 bytes
    // of filling, record 1 starts at 8 + 90 + 3 = 101.
    song.patchMap = {8, 0, 0, 0, static_cast<uint8_t>(8 + kPatchHeaderBytes + 3), 0, 0, 0};
    song.patchMap.insert(song.patchMap.end(), a.begin(), a.end());
    song.patchMap.insert(song.patchMap.end(), {0xEE, 0xEE, 0xEE});
    song.patchMap.insert(song.patchMap.end(), b.begin(), b.end());
    // The count 2 and two offsets fill 12 bytes. "hello" starts at 12, and offset 15 points at its
    // fourth letter, so the second text is "lo" and shares the closing zero.
    song.speechTextsBlock = std::vector<uint8_t>{2, 0, 0, 0, 12, 0, 0, 0, 15, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0};
    song.trailing = {1, 2, 3};
    song.songLength = songLastTick(song);
    return song;
}

// Pins the wording of the bank for each form, then shows that the bank stays editable although it
// fixes the layout. The settings contain whole lines, so a change in the writer's format has to be
// followed here and in the replacements of the tests below.
TEST(SongRoundTrip, AHandMadeSongKeepsItsFormsInTheBank) {
    const std::vector<uint8_t> image = songBuildExact(handMadeSong());
    std::vector<uint8_t> midi, again;
    std::string bank, error;
    ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << error;
    for (const char* setting :
         {"division = 40000\n", "[[song.change]]\nevent = 0\ntick = 0\ntempo = 4000000000\ndenominator = 3\n",
          "texts = [\n  \"hello\",\n  \"lo\",\n]\n", "trailing = \"010203\"\n",
          "[layout.patch-map]\noffsets = [8, 101]\n\n[[layout.patch-map.fill]]\nat = 98\nbytes = \"eeeeee\"\n",
          "[layout.speech]\noffsets = [12, 15]\n"}) {
        EXPECT_NE(bank.find(setting), std::string::npos) << setting << "\n" << bank;
    }
    MidiFile file;
    ASSERT_TRUE(midiFileRead(midi.data(), midi.size(), "score.mid", file, error)) << error;
    // Half of 40000 fits a MIDI header; the compiler gets the real division from the bank.
    EXPECT_EQ(file.division, 40000 / 2);

    // Changing one sound changes its bytes and nothing else.
    std::string edited = bank;
    // The search starts at the name of program 1, so it cannot stop at an earlier patch. Should
    // the name be missing, the search starts at npos and finds nothing, and the next line reports
    // it.
    const size_t polyphony = edited.find("polyphony = 20\n", edited.find("name = \"program-1\"\n"));
    ASSERT_NE(polyphony, std::string::npos) << bank;
    // 15 is the length of the line that is replaced, its line break included.
    edited.replace(polyphony, 15, "polyphony = 7\n");
    ASSERT_NE(edited, bank);
    std::vector<std::string> errors, warnings;
    ASSERT_TRUE(compileSong(midi, "score.mid", edited, "bank.toml", again, errors, warnings)) << errors.front();
    ASSERT_EQ(again.size(), image.size());
    std::vector<size_t> differ;
    for (size_t i = 0; i < image.size(); ++i)
        if (again[i] != image[i]) differ.push_back(i);
    // The layout in the bank keeps both records at their offsets, so the new value may change one
    // byte and shift none.
    ASSERT_EQ(differ.size(), 1u);
    EXPECT_EQ(again[differ[0]], 7);
}

// The bank's settings for what a score cannot hold are checked like the
// rest of the bank, each problem on its line.
TEST(SongRoundTrip, BankSettingsThatDoNotFitAreRefused) {
    const std::vector<uint8_t> image = songBuildExact(handMadeSong());
    std::vector<uint8_t> midi;
    std::string bank, error;
    ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << error;
    // Inserted at the end of program 0. Two entries of 3 bytes make its record 96 bytes long, so
    // from offset 8 it reaches 104 and runs over record 1 at 101. One entry would end at 101, just
    // in front of it.
    const std::string twoMods =
        "\n[[patch.mod]]\nsource = \"velocity\"\namount = 64\ndestination = 0\n"
        "\n[[patch.mod]]\nsource = \"velocity\"\namount = 64\ndestination = 0\n\n[[patch]]\nprogram = 1";
    struct Case {
        const char* what;
        std::string bank;
        std::string needle;  // the line the message names
        std::string message;
    };
    // Each case changes one place in a bank that compiles. 268435456 is 2^28, which times 10000 is
    // a multiple of 2^32. In the grown text, "hello, world" puts a comma at offset 17, where the
    // "lo" at 15 needs its closing zero, so the two no longer agree.
    const std::vector<Case> cases = {
        {"change at another tick", replaced(bank, "event = 0\ntick = 0\n", "event = 0\ntick = 5\n"), "[[song.change]]",
         "[[song.change]]: change 0 lies at tick 0 of the score, not at tick 5"},
        {"change past the score's", replaced(bank, "event = 0\ntick = 0\n", "event = 2\ntick = 0\n"), "[[song.change]]",
         "[[song.change]]: the score has 2 tempo/time-signature changes, none numbered 2"},
        {"division without a tick length", replaced(bank, "division = 40000", "division = 268435456"), "[song]",
         "[song] division 268435456 gives the player no tick length (division * 10000 is 0 modulo 2^32)"},
        {"grown record over the next", replaced(bank, "\n[[patch]]\nprogram = 1", twoMods), "[layout.patch-map]",
         "[layout.patch-map]: the record of program 0 at offset 8 is overlapped by a later one with other bytes; "
         "remove the layout to let the compiler place the records"},
        {"offsets past records that programs select", replaced(bank, "offsets = [8, 101]", "offsets = [8, 101, 8]"),
         "[layout.patch-map]",
         "[layout.patch-map]: 3 offsets for 2 records; offsets past the records follow those of all 128 programs, or "
         "they would be played"},
        {"unused texts that would be spoken", replaced(bank, "\"lo\",\n]\n", "\"lo\",\n]\nunused-texts = [\"x\"]\n"),
         "texts = [", "unused-texts follow all 64 texts; with 2 texts they would be spoken"},
        {"ignored block beside texts",
         replaced(bank, "trailing = \"010203\"\n",
                  "speech-block = \"" + std::string(2 * kSpeechTextsLimit, '0') + "\"\n"),
         "[layout]", "[layout] speech-block stands for every text; [speech] and [layout.speech] must then be empty"},
        {"text grown over the table", replaced(bank, "\"hello\"", "\"hello, world\""), "[layout.speech]",
         "[layout.speech]: text 0 at offset 12 is overlapped by a later one with other bytes; remove the layout to "
         "let the compiler place the texts"},
        {"text over the table", replaced(bank, "offsets = [12, 15]", "offsets = [2, 15]"), "[layout.speech]",
         "[layout.speech]: an item overlaps the offset table; remove the layout to let the compiler place the texts"},
    };
    for (const Case& c : cases) {
        // An edit that changed nothing, for example because the bank's wording moved on, would
        // make the case test the good bank.
        ASSERT_NE(c.bank, bank) << c.what;
        std::vector<uint8_t> out;
        std::vector<std::string> errors, warnings;
        EXPECT_FALSE(compileSong(midi, "score.mid", c.bank, "bank.toml", out, errors, warnings)) << c.what;
        ASSERT_EQ(errors.size(), 1u) << c.what << ": " << (errors.empty() ? "" : errors[1]);
        // The line is looked up in the edited bank, as an edit may add lines above it.
        EXPECT_EQ(errors[0], "bank.toml:" + std::to_string(lineOf(c.bank, c.needle)) + ": " + c.message) << c.what;
        // A refused bank must not leave part of an image behind.
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

// What passes the player's limits (a span it counts modulo 2^32, events
// past its 4096-byte block at one tick, ticks past 2^32 - 1) compiles only
// where the bank says so; a listed tick where the limit is not passed is a
// warning.
TEST(SongRoundTrip, PlayerLimitsArePassedOnlyWhereTheBankSaysSo) {
    // Each case is compiled with its setting removed, which gives one error, and with a tick too
    // many, which gives one warning and the same image.
    struct Case {
        const char* what;
        SongData song;
        std::string setting;  // the bank's line that lets it compile
        std::string error;    // without it
        std::string stale;    // the setting with a tick that needs none
        std::string warning;
    };
    std::vector<Case> cases;
    {
        SongData song = handMadeSong();
        song.timeDivision = 1;
        song.globals = {{0, kMaxTempo, 4, 4, 8}};
        // The 8589933828 frames of the message over 20000 ticks are about 429497 a tick, so at
        // this tempo and division the limit lies near 10000 ticks and the second note is far past
        // it.
        song.channels[0].notes[1].tick = 20000;
        cases.push_back({"long span", song, "long-spans = [20000]\n",
                         "score.mid: track 2, tick 20000: this event comes 8589933828 sample frames after the previous "
                         "one at 44100 Hz, more than the player can count (2^32 - 1)",
                         "long-spans = [20000, 7]\n",
                         "[song] long-spans: no span of 2^32 - 1 frames or more ends at tick 7"});
    }
    {
        // 2100 notes at tick 5 on channel 2: one status byte and 4200 data bytes.
        SongData song = handMadeSong();
        // The messages count the tracks of the score: channel 1 is on track 2, so channel 2 is on
        // track 3.
        song.channels[1].notes.assign(2100, {5, 60, 90});
        cases.push_back({"block above 4096 bytes", song, "split-blocks = [5]\n",
                         "score.mid: track 3, tick 5: the events at this tick need a 4202-byte scheduler block, above "
                         "the player's 4096",
                         "split-blocks = [5, 7]\n",
                         "[song] split-blocks: the events at tick 7 fit in one block of 4096 bytes"});
    }
    {
        // Channel 2's notes pass tick 2^32 - 1: the 257th lies at tick 257 * (2^24 - 1) of the score.
        SongData song = handMadeSong();
        // The product wraps in 32 bits like the ticks of a song. 256 steps reach 4294967040, still
        // below 2^32, so the note with i = 257 is the first past the end. The message names its
        // tick unwrapped, 4311744255.
        for (uint32_t i = 1; i <= 300; ++i)
            song.channels[1].notes.push_back({i * kMaxDeltaTicks, 60, uint8_t(i % 2 ? 90 : 0)});
        // The setting lists no ticks, so there is no stale form to try in the loop; the end of
        // this test covers a tick-wrap that is not needed.
        cases.push_back({"ticks past 2^32 - 1", song, "tick-wrap = true\n",
                         "score.mid: track 3, tick 4311744255: event past tick 4294967295, the last a song can hold "
                         "(past it the player counts from 0 again)",
                         "", ""});
    }
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = songBuildExact(c.song);
        std::vector<uint8_t> midi, out;
        std::string bank, error;
        ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << c.what << ": " << error;
        ASSERT_NE(bank.find(c.setting), std::string::npos) << c.what << "\n" << bank;
        std::vector<std::string> errors, warnings;
        EXPECT_FALSE(compileSong(midi, "score.mid", replaced(bank, c.setting, ""), "bank.toml", out, errors, warnings))
            << c.what;
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_EQ(errors[0], c.error) << c.what;
        if (c.stale.empty()) continue;
        // The same vectors serve both compiles, so the expected error of the first is dropped
        // here.
        errors.clear();
        const std::string stale = replaced(bank, c.setting, c.stale);
        EXPECT_TRUE(compileSong(midi, "score.mid", stale, "bank.toml", out, errors, warnings)) << c.what;
        EXPECT_EQ(out, image) << c.what;
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        EXPECT_EQ(warnings[0], "bank.toml:" + std::to_string(lineOf(stale, "[song]")) + ": " + c.warning) << c.what;
    }
    // tick-wrap on a song whose ticks all lie below 2^32.
    const std::vector<uint8_t> image = songBuildExact(handMadeSong());
    std::vector<uint8_t> midi, out;
    std::string bank, error;
    ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << error;
    // The new line is put behind the division so that it belongs to the [song] table.
    const std::string wrap = replaced(bank, "division = 40000\n", "division = 40000\ntick-wrap = true\n");
    std::vector<std::string> errors, warnings;
    EXPECT_TRUE(compileSong(midi, "score.mid", wrap, "bank.toml", out, errors, warnings));
    EXPECT_EQ(out, image);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "bank.toml:" + std::to_string(lineOf(wrap, "[song]")) +
                               ": [song] tick-wrap: no event lies past tick 4294967295");
}

// Does the round trip through the functions that take paths, with real files for song, score and
// bank. Five songs are enough here, as the forms themselves are covered in memory.
TEST(SongRoundTrip, ThroughFilesOnDisk) {
    SongGenerator gen{std::mt19937(7), {}};
    const auto dir = testTempDir("songc-roundtrip");
    // Removes what an earlier run may have left, since an ASSERT that fails skips the removal at
    // the end.
    std::filesystem::remove_all(dir);
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> image = gen.image();
        const auto song = dir / ("song" + std::to_string(i) + ".bin");
        std::filesystem::create_directories(dir);
        std::ofstream(song, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::string error;
        const auto out = dir / ("out" + std::to_string(i));
        ASSERT_TRUE(decompileSongFile(song.string(), out.string(), error)) << error;
        std::vector<uint8_t> again;
        std::vector<std::string> errors, warnings;
        ASSERT_TRUE(
            compileSongFiles((out / "score.mid").string(), (out / "bank.toml").string(), again, errors, warnings))
            << errors.front();
        EXPECT_EQ(again, image);
    }
    std::filesystem::remove_all(dir);
}

// Forms at the edges of what the reader takes: a record that starts inside
// the offset table and covers it, a list whose last event lies at tick
// 2^32 - 1 (where the player's walk ends without it), a block of a text
// count of 0 alone.
TEST(SongRoundTrip, ImagesAtTheReadersEdges) {
    std::vector<std::pair<const char*, SongData>> songs;
    {
        SongData s = handMadeSong();
        std::vector<uint8_t> record(kPatchHeaderBytes);
        // Different values at each place make a shifted byte visible. The loop stops in front of
        // the count byte, which stays 0, so the record at offset 8 has no entries either.
        for (int i = 0; i < kPatchModCountByte; ++i) record[i] = static_cast<uint8_t>(i + 1);
        record[kPatchModCountByte - 8] = 0;  // the entry count of the record at offset 0: none
        // The first offset, 8, says that the table has two entries; the second is 0, so record 1
        // starts with the table's own bytes. Channel 1 of the hand-made song selects program 1 and
        // so uses this record.
        s.patchMap = {8, 0, 0, 0, 0, 0, 0, 0};
        s.patchMap.insert(s.patchMap.end(), record.begin(), record.end());
        songs.push_back({"record over the offset table", s});
    }
    {
        SongData s = handMadeSong();
        auto& notes = s.channels[0].notes;
        notes.clear();
        for (uint32_t i = 1; i <= 256; ++i) notes.push_back({i * kMaxDeltaTicks, 60, uint8_t(i % 2 ? 100 : 0)});
        // The 256 notes before it end at 256 * 16777215 = 4294967040, so this event comes 255
        // ticks later, at the highest tick that 32 bits hold.
        notes.push_back({0xFFFFFFFFu, 61, 0});
        songs.push_back({"event at tick 2^32 - 1", s});
    }
    {
        SongData s = handMadeSong();
        s.speechTextsBlock = std::vector<uint8_t>(4, 0);
        songs.push_back({"text count of 0 alone", s});
    }
    for (const auto& [what, song] : songs) {
        const std::vector<uint8_t> image = songBuildExact(song);
        const SongCheck check = songValidate(image.data(), static_cast<uint32_t>(image.size()));
        ASSERT_TRUE(check.ok) << what << ": byte " << check.offset << ": " << check.message;
        std::vector<uint8_t> midi, again;
        std::string bank, error;
        ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << what << ": " << error;
        std::vector<std::string> errors, warnings;
        // No file reader is passed: the parts of these songs are short enough to stand in the bank
        // itself.
        ASSERT_TRUE(compileSong(midi, "score.mid", bank, "bank.toml", again, errors, warnings))
            << what << ": " << errors.front();
        EXPECT_EQ(again, image) << what;
    }
}

// A song shaped like the one the program carries: programs at ticks 0 and
// 1, a centred bend and controllers 6 and 7 at tick 1, its global bytes and
// its text.
TEST(SongRoundTrip, SongInTheShapeOfTheEmbeddedOne) {
    SongData song;
    song.timeDivision = 128;
    song.globals.push_back({0, 371519, 4, 4, 8});
    // Channels 4 and 5 are left out on purpose, so used channels lie on both sides of empty ones.
    const int used[] = {0, 1, 2, 5, 6, 7, 8, 9, 10};
    for (int i = 0; i < 9; ++i) {
        ChannelData& c = song.channels[used[i]];
        const uint8_t program = static_cast<uint8_t>(i);
        // The second change selects the same program again. It has no effect on the sound but has
        // to come back, so it must not be dropped as a repeat.
        c.programs = {{0, program, 0}, {1, program, 0}};
        // The low part 0 and the high part 64 make 64 * 128 = 8192, the centre of a MIDI pitch
        // bend.
        c.bends = {{1, 0, 64}};
        c.controllers[5] = {{1, 12, 0}};
        c.controllers[6] = {{1, 92, 0}};
        // At tick 36 one note ends and the next begins; the two events must keep this order.
        c.notes = {{1, 48, 100}, {36, 48, 0}, {36, 50, 90}, {59063, 50, 0}};
    }
    song.globalParams = {0x2A, 0x70, 0x20, 0x3F, 0x64, 0x50, 0x3E, 0x42, 0x00, 0x00, 0x40, 0x00,
                         0x79, 0x00, 0x00, 0x01, 0x02, 0x5A, 0x20, 0x12, 0x40, 0x54, 0x00};
    std::vector<std::vector<uint8_t>> records(13, std::vector<uint8_t>(kPatchHeaderBytes, 64));
    // The fill of 64 would otherwise read as 64 entries behind each header.
    for (auto& r : records) r[kPatchModCountByte] = 0;
    records[3][2] = 2;   // osc1 pulse
    records[3][20] = 6;  // filter1 ladder-low
    song.patchMap = patchMapBuild(records);
    song.texts = {"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g "};
    const std::vector<uint8_t> image = songBuild(song);

    std::vector<uint8_t> midi;
    std::string bank, error;
    ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << error;
    EXPECT_EQ(bank.find("[song]"), std::string::npos);  // songLength is the last event tick
    // 42 is the 0x2A at the head of the global bytes, now written under its name.
    EXPECT_NE(bank.find("reverb-decay = 42\n"), std::string::npos);
    // The bank names what differs from the defaults, and the twelve equal
    // patches extend the first.
    EXPECT_EQ(bank.find("compressor-mode"), std::string::npos);
    EXPECT_NE(bank.find("extends = \"program-0\""), std::string::npos);
    EXPECT_NE(bank.find("unused = [0]\n"), std::string::npos);
    EXPECT_NE(bank.find("osc1-mode = \"pulse\""), std::string::npos);
    EXPECT_NE(bank.find("filter1-mode = \"ladder-low\""), std::string::npos);
    EXPECT_NE(bank.find("!DHAX_ !kwIH_k"), std::string::npos);
    std::vector<uint8_t> again;
    std::vector<std::string> errors, warnings;
    ASSERT_TRUE(compileSong(midi, "score.mid", bank, "bank.toml", again, errors, warnings)) << errors.front();
    EXPECT_EQ(again, image);
}

// Whatever song the program carries comes back byte for byte.
TEST(SongRoundTrip, TheEmbeddedSong) {
    const std::vector<uint8_t> image(embeddedSongData(), embeddedSongData() + embeddedSongSize());
    std::vector<uint8_t> midi, again;
    std::string bank, error;
    ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << error;
    std::vector<std::string> errors, warnings;
    ASSERT_TRUE(compileSong(midi, "score.mid", bank, "bank.toml", again, errors, warnings)) << errors.front();
    EXPECT_EQ(again, image);
}

// An image whose values pass 127, which the validator refuses as well, has
// no score: it is refused and nothing is written.
TEST(SongRoundTrip, UnrepresentableImagesAreRefused) {
    // A song that is valid but for the one value each case changes, so the message can be blamed
    // on that change.
    SongData base;
    base.globals.push_back({0, 371519, 4, 4, 8});
    base.globalParams.assign(GlobalParamCount + 1, 0);
    base.patchMap = patchMapBuild({std::vector<uint8_t>(kPatchHeaderBytes, 0)});
    base.channels[0].notes = {{0, 60, 100}, {10, 60, 0}};

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string message;
    };
    std::vector<Case> cases;
    {
        SongData s = base;
        s.channels[0].notes[0].b = 200;
        cases.push_back({"velocity 200", songBuild(s), "song image: channel 1 note at tick 0: value above 127"});
    }
    for (const Case& c : cases) {
        const auto dir = testTempDir("songc-refused");
        // The folder must be gone beforehand, or the last check of the loop could not tell a new
        // folder from an old one.
        std::filesystem::remove_all(dir);
        std::string error;
        EXPECT_FALSE(decompileSong(c.image, dir.string(), error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir)) << c.what;
    }
}

// Megabytes of trailing bytes and of an ignored SpeechTexts block go into
// files beside the bank, which compile reads from the bank's folder.
TEST(SongRoundTrip, LongBytesAreKeptInFilesBesideTheBank) {
    // 3 MiB and 4 MiB. Written into the bank as hex digits they would take twice that, while the
    // bank is expected to stay below 64 KiB.
    SongData song = handMadeSong();
    song.speechTextsBlock = std::vector<uint8_t>(3u << 20, 0x5A);
    song.trailing.assign(4u << 20, 0xA5);
    const std::vector<uint8_t> image = songBuildExact(song);
    const auto dir = testTempDir("songc-beside");
    std::filesystem::remove_all(dir);
    std::string error;
    ASSERT_TRUE(decompileSong(image, dir.string(), error)) << error;
    const std::string bankPath = (dir / "bank.toml").string(), scorePath = (dir / "score.mid").string();
    std::vector<uint8_t> text;
    ASSERT_TRUE(inputRead(bankPath, kBankInput, text, error)) << error;
    const std::string bank(text.begin(), text.end());
    EXPECT_LT(bank.size(), 64u << 10);
    for (const char* line :
         {"trailing = { file = \"trailing.bin\" }\n", "speech-block = { file = \"speech-block.bin\" }\n"})
        EXPECT_NE(bank.find(line), std::string::npos) << line;
    EXPECT_EQ(std::filesystem::file_size(dir / "trailing.bin"), 4u << 20);
    EXPECT_EQ(std::filesystem::file_size(dir / "speech-block.bin"), 3u << 20);
    std::vector<uint8_t> again, midi;
    std::vector<std::string> errors, warnings;
    ASSERT_TRUE(compileSongFiles(scorePath, bankPath, again, errors, warnings)) << errors.front();
    EXPECT_EQ(again, image);

    // Without the files the pair is not whole, and the message says so.
    std::string memoryBank;
    // This form of the call has no place to return extra files, so it must fail instead of giving
    // a bank that names a file nobody has.
    EXPECT_FALSE(decompileSongToMemory(image, midi, memoryBank, error));
    EXPECT_EQ(error, "song image: its bank keeps trailing.bin beside it, which this call does not give");
    // From here on the folder is incomplete; the compile above needed the file, so this has to
    // come after it.
    std::filesystem::remove(dir / "trailing.bin");
    errors.clear();
    EXPECT_FALSE(compileSongFiles(scorePath, bankPath, again, errors, warnings));
    ASSERT_EQ(errors.size(), 1u);
    const std::string where = bankPath + ":" + std::to_string(lineOf(bank, "trailing = ")) + ": [layout] trailing: ";
    // rfind with position 0 tests whether the message starts with this text. What follows the path
    // is left open.
    EXPECT_EQ(errors[0].rfind(where + (dir / "trailing.bin").string(), 0), 0u) << errors[0];
    std::filesystem::remove_all(dir);
}

// Tries each proper prefix, from no bytes to all but the last. Bytes behind an image are optional
// to the reader, so a cut inside them would leave a whole song: the seed has to give an image
// without such bytes, which is worth checking when the generator's draws change.
TEST(SongRoundTrip, ParseRefusesCutImages) {
    SongGenerator gen{std::mt19937(3), {}};
    const std::vector<uint8_t> image = gen.image();
    for (size_t n = 0; n < image.size(); ++n) {
        SongData song;
        std::string error;
        EXPECT_FALSE(
            songParse(std::vector<uint8_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n)), song, error))
            << n;
        // Each refusal must also name a byte position, so a cut file can be told from other
        // errors.
        EXPECT_EQ(error.rfind("song image, byte ", 0), 0u) << error;
    }
}

}  // namespace
