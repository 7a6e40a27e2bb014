// Song image -> score and bank -> song image, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tools/lib/patch_bank.h"
#include "tools/lib/song_builder.h"
#include "tools/lib/song_compile.h"
#include "tools/lib/song_decompile.h"
#include "tools/lib/song_parse.h"
#include "host/embedded_song.h"

namespace {

// Makes random songs that a score and bank are able to carry, so a round trip over them has no
// excuse to fail. Every choice is drawn from the one generator `rng`; a seed therefore stands for
// a whole sequence of songs, and adding or reordering a draw changes what later draws yield.
struct SongGenerator {
    std::mt19937 rng;
    // Longest step delta() may return. image() sets it from the song's division before it draws
    // events; left at 0, delta() would ask uniform for the range 1 to 0, which the distribution
    // does not allow. At division 1 the formula in image() gives 4294967294 * 10000 / (441 *
    // 9739154) = 10000 in whole numbers, less 1: 9999, unless kMaxDeltaTicks is smaller.
    uint32_t maxDelta = 0;

    // Both ends are included, and low must not exceed high.
    uint32_t uniform(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng); }
    // True for `percent` of the 100 equally likely values: chance(40) holds for 0 to 39.
    bool chance(int percent) { return uniform(0, 99) < static_cast<uint32_t>(percent); }
    uint8_t value() { return static_cast<uint8_t>(uniform(0, 127)); }

    // Mostly same-tick and short steps, now and then the longest step the
    // player's frame counter allows at this division and any tempo.
    uint32_t delta() {
        // Out of 100 draws, 35 give the same tick, 45 a step of 1 to 50, 15 a step up to 5000 and
        // 5 a step from there to maxDelta. The min() keeps both upper ranges valid should maxDelta
        // be below 5000.
        const uint32_t r = uniform(0, 99);
        if (r < 35) return 0;
        if (r < 80) return uniform(1, 50);
        if (r < 95) return uniform(1, std::min<uint32_t>(5000, maxDelta));
        return uniform(std::min<uint32_t>(5000, maxDelta), maxDelta);
    }

    // Events whose ticks are running sums of delta(), so neighbours often share a tick and their
    // order within it has to survive the trip too. `highA` is the largest first value; without
    // `two` the second value is 0 and nothing is drawn for it.
    std::vector<ChannelEvent> list(size_t count, uint8_t highA, bool two) {
        std::vector<ChannelEvent> events;
        uint32_t tick = 0;
        for (size_t i = 0; i < count; ++i) {
            tick += delta();
            // Braced lists are evaluated left to right, which keeps the order of the two draws the
            // same from compiler to compiler.
            events.push_back({tick, static_cast<uint8_t>(uniform(0, highA)), two ? value() : uint8_t(0)});
        }
        return events;
    }

    // Up to 30 characters, possibly none, so empty texts are covered as well.
    std::string text() {
        // The quote, the backslash, the newline and the control bytes 1 and 127 cannot stand raw
        // in a one-line TOML string, so they exercise the escaping on the way into the bank and
        // back.
        static const std::string alphabet = "abcdehiklmnoprstuvwxyzAEIOU !_0123456789\"\\\t\n\x01\x7F";
        std::string t;
        const uint32_t n = uniform(0, 30);
        for (uint32_t i = 0; i < n; ++i) t += alphabet[uniform(0, static_cast<uint32_t>(alphabet.size() - 1))];
        if (chance(10)) t += "\xC3\xA9";  // UTF-8 text is kept as it is
        return t;
    }

    // Fills a SongData block by block and serialises it. The order matters in two places: the
    // division must be known before any step is drawn, and the number of patches before the
    // program changes that refer to them.
    std::vector<uint8_t> image() {
        SongData song;
        // Half the songs use 96, 192, 384 or 768 ticks per quarter note, the others anything in
        // the 1 to 32767 a MIDI file can hold.
        song.timeDivision = chance(50) ? 96u << uniform(0, 3) : uniform(1, 32767);
        // Frames of the longest span: delta * 441 * tempo / (division * 10000) < 2^32 - 1.
        maxDelta = static_cast<uint32_t>(std::min<uint64_t>(
            kMaxDeltaTicks, (uint64_t(0xFFFFFFFE) * song.timeDivision * 10000) / (441ull * kMaxTempo) - 1));
        uint32_t tick = 0;
        // None to four global events. Tempo 0 and the limit kMaxTempo are both in range, and the
        // shift yields the denominators 1, 2, 4 up to 128, the powers of two a MIDI time signature
        // can express.
        for (uint32_t g = uniform(0, 4); g > 0; --g) {
            tick += delta();
            song.globals.push_back({tick, uniform(0, kMaxTempo), static_cast<uint8_t>(uniform(0, 255)),
                                    static_cast<uint8_t>(1u << uniform(0, 7)), static_cast<uint8_t>(uniform(0, 255))});
        }
        // Program changes are drawn from 0 to patches - 1 below, so they name a patch that exists.
        const uint32_t patches = uniform(1, 5);
        for (ChannelData& c : song.channels) {
            // About two channels in five stay wholly empty; the others have at least one note,
            // while their remaining lists may be empty.
            if (chance(40)) continue;
            c.notes = list(uniform(1, 40), 127, true);
            c.programs = list(uniform(0, 5), static_cast<uint8_t>(patches - 1), false);
            c.bends = list(uniform(0, 5), 127, true);
            for (auto& k : c.controllers) k = list(uniform(0, 4), 127, false);
        }
        // The engine reads 22 bytes. Up to three more may follow, and these take any value, since
        // they too must come back unchanged.
        song.globalParams.resize(22 + uniform(0, 3));
        for (size_t i = 0; i < song.globalParams.size(); ++i)
            song.globalParams[i] = static_cast<uint8_t>(i < 22 ? value() : uniform(0, 255));
        std::vector<std::vector<uint8_t>> records;
        for (uint32_t p = 0; p < patches; ++p) {
            // A record is a 90-byte header whose last byte counts the three-byte entries behind
            // it: with a count of 6 it is 90 + 18 = 108 bytes long.
            std::vector<uint8_t> r(90);
            for (int i = 0; i < 89; ++i) r[i] = value();
            r[89] = static_cast<uint8_t>(uniform(0, 6));
            for (int e = 0; e < 3 * r[89]; ++e) r.push_back(value());
            records.push_back(r);
        }
        song.patchMap = patchMapBuild(records);
        // One song in twenty gets 64 texts instead of at most four.
        for (uint32_t t = chance(5) ? 64 : uniform(0, 4); t > 0; --t) song.texts.push_back(text());
        const uint32_t length = uniform(0, 3);
        // A quarter of the songs get length 0, a quarter an arbitrary 32-bit length, and half the
        // tick of their last event. songLastTick needs the events, so this comes after them.
        song.songLength = length == 0 ? 0u : length == 1 ? uniform(0, 0xFFFFFFFFu) : songLastTick(song);
        return songBuildExact(song);
    }
};

TEST(SongRoundTrip, GeneratedSongsCompileBackByteForByte) {
    SongGenerator gen{std::mt19937(20261223)};
    for (int i = 0; i < 300; ++i) {
        const std::vector<uint8_t> image = gen.image();
        SongData parsed;
        std::string error;
        ASSERT_TRUE(songParse(image, parsed, error)) << i << ": " << error;
        EXPECT_EQ(songBuildExact(parsed), image) << i;

        std::vector<uint8_t> midi;
        std::string bank;
        ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << i << ": " << error;
        std::vector<uint8_t> again;
        std::vector<std::string> errors, warnings;
        // The streamed text is evaluated on failure alone; errors.front() then relies on a failed
        // compile having reported at least one error.
        ASSERT_TRUE(compileSong(midi, "score.mid", bank, "bank.toml", again, errors, warnings))
            << i << ": " << errors.front();
        // The only warnings: beat-table remarks on signatures and lengths
        // that the generator produces on purpose.
        for (const std::string& w : warnings) EXPECT_NE(w.find("beat table"), std::string::npos) << i << ": " << w;
        ASSERT_EQ(again, image) << i;
    }
}

// The same trip through the functions that work on paths, with score.mid and bank.toml expected in
// the output folder.
TEST(SongRoundTrip, ThroughFilesOnDisk) {
    SongGenerator gen{std::mt19937(7)};
    const auto dir = std::filesystem::temp_directory_path() / "pianola_songc_roundtrip";
    // A failed ASSERT leaves the test before the clean-up at its end, so leftovers of an earlier
    // run are cleared here.
    std::filesystem::remove_all(dir);
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> image = gen.image();
        const auto song = dir / ("song" + std::to_string(i) + ".bin");
        std::filesystem::create_directories(dir);
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    static_cast<std::streamsize>(image.size()));
        std::string error;
        const auto out = dir / ("out" + std::to_string(i));
        ASSERT_TRUE(decompileSongFile(song.string(), out.string(), error)) << error;
        std::vector<uint8_t> again;
        std::vector<std::string> errors, warnings;
        ASSERT_TRUE(compileSongFiles((out / "score.mid").string(), (out / "bank.toml").string(), again, errors,
                                     warnings))
            << errors.front();
        EXPECT_EQ(again, image);
    }
    std::filesystem::remove_all(dir);
}

// A song shaped like the one the program carries: programs at ticks 0 and
// 1, a centred bend and controllers 6 and 7 at tick 1, its global bytes and
// its text.
TEST(SongRoundTrip, SongInTheShapeOfTheEmbeddedOne) {
    SongData song;
    song.timeDivision = 128;
    song.globals.push_back({0, 371519, 4, 4, 8});
    // Channel indices in use; 3, 4 and those above 10 stay empty. The position in this list
    // doubles as the channel's program, 0 to 8, so the last four of the 13 patches are never
    // selected.
    const int used[] = {0, 1, 2, 5, 6, 7, 8, 9, 10};
    for (int i = 0; i < 9; ++i) {
        ChannelData& c = song.channels[used[i]];
        const uint8_t program = static_cast<uint8_t>(i);
        // The change at tick 1 repeats the program already set. It has no effect on the sound but
        // must not be merged away, or the bytes would differ.
        c.programs = {{0, program, 0}, {1, program, 0}};
        c.bends = {{1, 0, 64}};
        c.controllers[5] = {{1, 12, 0}};
        c.controllers[6] = {{1, 92, 0}};
        // A second value of 0 releases the key. At tick 36 key 48 ends as key 50 begins, so the
        // order within the tick counts.
        c.notes = {{1, 48, 100}, {36, 48, 0}, {36, 50, 90}, {59063, 50, 0}};
    }
    song.globalParams = {0x2A, 0x70, 0x20, 0x3F, 0x64, 0x50, 0x3E, 0x42, 0x00, 0x00, 0x40, 0x00,
                         0x79, 0x00, 0x00, 0x01, 0x02, 0x5A, 0x20, 0x12, 0x40, 0x54, 0x00};
    std::vector<std::vector<uint8_t>> records(13, std::vector<uint8_t>(90, 64));
    // The fill value 64 in the count byte would promise 64 entries that are not there.
    for (auto& r : records) r[89] = 0;
    records[3][2] = 2;  // osc1 pulse
    records[3][20] = 6; // filter1 ladder-low
    song.patchMap = patchMapBuild(records);
    song.texts = {"!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g "};
    const std::vector<uint8_t> image = songBuild(song);

    std::vector<uint8_t> midi;
    std::string bank, error;
    ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << error;
    EXPECT_EQ(bank.find("[song]"), std::string::npos);  // songLength is the last event tick
    // The first global byte, 0x2A, is 42.
    EXPECT_NE(bank.find("reverb-decay = 42\n"), std::string::npos);
    EXPECT_NE(bank.find("compressor-mode = \"off\"\n"), std::string::npos);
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

// Images a score and bank cannot carry are refused and nothing is written.
TEST(SongRoundTrip, UnrepresentableImagesAreRefused) {
    SongData base;
    base.globals.push_back({0, 371519, 4, 4, 8});
    base.globalParams.assign(23, 0);
    base.patchMap = patchMapBuild({std::vector<uint8_t>(90, 0)});
    base.channels[0].notes = {{0, 60, 100}, {10, 60, 0}};

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        // Empty when only the start of the message is checked.
        std::string message;
    };
    std::vector<Case> cases;
    {
        SongData s = base;
        s.globals[0].denominator = 3;
        cases.push_back({"denominator 3", songBuild(s),
                         "song image: global event 0: time signature denominator 3 is not a power of two from 1 to 128"});
    }
    {
        SongData s = base;
        s.timeDivision = 40000;
        cases.push_back({"division", songBuild(s),
                         "song image: timeDivision 40000 is outside the 1 to 32767 ticks per quarter note a MIDI file can hold"});
    }
    {
        SongData s = base;
        s.channels[0].notes[0].b = 200;
        cases.push_back({"velocity 200", songBuild(s), "song image: channel 1 note at tick 0: value above 127"});
    }
    {
        std::vector<uint8_t> image = songBuild(base);
        image.push_back(0);
        // The size is taken after the push, so size - 1 is the position of the added byte.
        cases.push_back({"trailing byte", image, "song image, byte " + std::to_string(image.size() - 1) +
                                                     ": 1 bytes follow the SpeechTexts block"});
    }
    {
        SongData s = base;
        // The single 90-byte record lies behind a 4-byte offset table, so the stray byte is byte
        // 94 of the block, as the message says.
        s.patchMap.push_back(0);  // a byte behind the last record
        cases.push_back({"patch map tail", songBuild(s),
                         "song image: PatchMap is not its offset table followed by its records in program order (from byte 94 "
                         "of the block), so a bank cannot give it back byte for byte"});
    }
    {
        SongData s = base;
        s.texts = {"a"};
        std::vector<uint8_t> image = songBuild(s);
        // The block is 10 bytes: a 4-byte count, a 4-byte offset, 'a' and its zero. The offset's
        // low byte is thus 6 from the end, and 9 points past the 'a'. Rebuilding gives a block of
        // 9 bytes, so the first difference is in the size field before the block, 4 + 10 = 14
        // bytes from the end.
        image[image.size() - 6] = 9;  // the offset points at the zero byte: an empty text, whose block would be 9 bytes
        cases.push_back({"text layout", image,
                         "song image: not in the layout the song builder writes (it differs from its rebuilt form at byte " +
                             std::to_string(image.size() - 14) + "), so no score and bank can give it back byte for byte"});
    }
    {
        SongData s = base;
        s.globalParams.assign(21, 0);
        cases.push_back({"short globals", songBuild(s), "song image: GlobalParams block of 21 bytes; the engine reads 22"});
    }
    {
        SongData s = base;
        s.texts = {"\xFF"};
        cases.push_back({"texts not UTF-8", songBuild(s), ""});
    }
    {
        SongData s = base;
        s.globals[0].tempo = kMaxTempo + 1;
        cases.push_back({"tempo", songBuild(s),
                         "song image: cannot be carried by a score and bank: score.mid: track 1, tick 0: tempo 9739155 us "
                         "per quarter note is above the player's limit of 9739154"});
    }
    const auto dir = std::filesystem::temp_directory_path() / "pianola_songc_refused";
    // The folder has to be absent beforehand, or the check that a refusal creates nothing would
    // prove nothing.
    std::filesystem::remove_all(dir);
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(decompileSong(c.image, dir.string(), error)) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(error, c.message) << c.what;
        } else {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(error.rfind("song image: cannot be carried by a score and bank: bank.toml:", 0), 0u) << error;
        }
        EXPECT_FALSE(std::filesystem::exists(dir)) << c.what;
    }
}

// Tries every proper prefix of one image, from no bytes to all but the last. Each must be refused
// with a byte position, which covers cuts inside fields as well as between blocks.
TEST(SongRoundTrip, ParseRefusesCutImages) {
    SongGenerator gen{std::mt19937(3)};
    const std::vector<uint8_t> image = gen.image();
    for (size_t n = 0; n < image.size(); ++n) {
        SongData song;
        std::string error;
        EXPECT_FALSE(songParse(std::vector<uint8_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n)), song,
                               error))
            << n;
        EXPECT_EQ(error.rfind("song image, byte ", 0), 0u) << error;
    }
}

}  // namespace
