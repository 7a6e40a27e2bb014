#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "engine/patch.h"
#include "player/song_image.h"
#include "support/fixtures.h"

namespace {

SongCheck check(const std::vector<uint8_t>& image) {
    return songValidate(image.data(), static_cast<uint32_t>(image.size()));
}

// The size of a patch map of one record without modulation entries: its
// offset, then the record.
constexpr uint32_t kOnePatchMap = 4 + kPatchHeaderBytes;

// Offset of the channel sections: header plus the global list.
size_t channelStart(const SongData& s) { return 12 + 10 * s.globals.size(); }

}  // namespace

TEST(SongImage, ReadsTheLayoutAndIndexesEveryList) {
    SongData s = fixtureSongBase();
    s.channels[0].notes = {{0, 60, 100}, {0, 48, 90}, {96, 60, 0}};
    s.channels[0].programs = {{0, 3, 0}};
    s.channels[0].controllers[6] = {{5, 100, 0}, {5, 90, 0}};
    s.channels[2].notes = {{10, 40, 1}};
    s.texts = {"hello", "aa"};
    const auto image = songBuild(s);
    ASSERT_TRUE(check(image).ok) << check(image).message;
    SongIndex index{};
    ASSERT_TRUE(songRead(index, image.data()));
    EXPECT_EQ(index.timeDivision, 128u);
    EXPECT_EQ(index.songLength, 96u);
    EXPECT_EQ(index.tickDivisor, 1280000u);
    EXPECT_EQ(index.globalEventCount, 1u);
    EXPECT_EQ(index.channels[0].notes.count, 3u);
    // Byte planes: the note-number plane after three delta planes, delta coded
    // modulo 256 (48 after 60 is stored as 0xF4).
    const uint8_t* notes = index.channels[0].notes.data;
    // With three notes each plane is 3 bytes long, so the note numbers start at byte 9. Decoding
    // adds 60 + 0xF4 = 304, which is 48 modulo 256.
    EXPECT_EQ(notes[3 * 3 + 0], 60);
    EXPECT_EQ(notes[3 * 3 + 1], 0xF4);
    EXPECT_EQ(index.channels[0].controllers[6].count, 2u);
    EXPECT_EQ(index.channels[1].notes.count, 0u);
    EXPECT_EQ(index.channels[2].notes.count, 1u);
    // A channel without notes takes exactly its 4-byte count; one with notes
    // and empty other lists 4 + 5N + 4 + 4 + 7 * 4.
    // Channel 1: 4 + 15 notes + 4 + 4 program + 4 bends + 6 * 4 + 4 + 8 = 67.
    EXPECT_EQ(index.channels[2].notes.data - image.data(), static_cast<long>(channelStart(s) + 67 + 4 + 4));
    EXPECT_EQ(index.globalParamsSize, 23u);
    EXPECT_STREQ(index.speechTextTable[0], "hello");
    EXPECT_STREQ(index.speechTextTable[1], "aa");
    // Entries without a text of their own hold a single space, not a null pointer.
    EXPECT_STREQ(index.speechTextTable[2], " ");
}

TEST(SongImage, SizeLimitsOfTheBlocks) {
    struct Case {
        uint32_t globals, patches;
        bool accepted;
    } cases[] = {{16384, kOnePatchMap, true},
                 {16385, kOnePatchMap, false},
                 {GlobalParamCount, 1048576, true},
                 {GlobalParamCount, 1048577, false}};
    for (const Case& c : cases) {
        SongData s = fixtureSongBase();
        s.globalParams.assign(c.globals, 0);
        s.patchMap = patchMapBuild({fixturePatchRecord()});
        s.patchMap.resize(c.patches, 0);
        const auto image = songBuild(s);
        SongIndex index{};
        EXPECT_EQ(songRead(index, image.data()), c.accepted) << c.globals << " " << c.patches;
        EXPECT_EQ(check(image).ok, c.accepted) << check(image).message;
    }
}

TEST(SongImage, SpeechTextSizesFromOneTo8191AreRead) {
    SongData s = fixtureSongBase();
    s.texts = {"x"};
    auto image = songBuild(s);
    // Grow the text block to 8191 and then 8192 bytes.
    const size_t sizeAt = image.size() - 4 - 4 - 4 - 2;
    // The cut at sizeAt drops the last 14 bytes: 4 of block size, 4 of text count, 4 of one
    // offset, and 2 for "x" with its zero. The loop writes them anew with the larger size.
    for (uint32_t size : {8191u, 8192u}) {
        std::vector<uint8_t> grown(image.begin(), image.begin() + sizeAt);
        // Low byte first: 8191 is 0x1FFF and becomes FF 1F 00 00.
        for (int i = 0; i < 4; ++i) grown.push_back(static_cast<uint8_t>(size >> (8 * i)));
        std::vector<uint8_t> block(size, 0);
        block[0] = 1;
        // Text offsets count from the start of the block, so the first text comes at 8, after the
        // count and the one offset.
        block[4] = 8;
        block[8] = 'x';
        grown.insert(grown.end(), block.begin(), block.end());
        SongIndex index{};
        ASSERT_TRUE(songRead(index, grown.data()));
        ASSERT_TRUE(check(grown).ok) << check(grown).message;
        // A block of 8192 bytes is no error for either function, but its texts are left out and
        // entry 0 keeps the default space.
        EXPECT_STREQ(index.speechTextTable[0], size == 8191 ? "x" : " ") << size;
        EXPECT_STREQ(index.speechTextTable[255], " ");
    }
}

TEST(SongImage, ValidationLocatesEachFault) {
    SongData s = fixtureSongBase();
    s.channels[0].notes = {{0, 60, 100}, {96, 60, 0}};
    s.texts = {"hello"};
    const auto good = songBuild(s);
    ASSERT_TRUE(check(good).ok);
    const size_t notesCount = channelStart(s);

    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t offset;
        const char* words;
    };
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "shorter than %d", GlobalParamCount);
    std::vector<Case> cases;
    cases.push_back({"truncated list", std::vector<uint8_t>(good.begin(), good.begin() + notesCount + 4 + 6),
                     static_cast<uint32_t>(notesCount + 4), "channel 1 note list"});
    {
        auto big = good;
        big[notesCount] = 0xFF;  // 255 notes: the list runs past the end
        cases.push_back({"oversized list", big, static_cast<uint32_t>(notesCount + 4), "runs past the end"});
    }
    {
        // The text block: count, one offset, "hello\0" = 14 bytes at the end.
        auto bad = good;
        bad[bad.size() - 10] = 40;  // text 0 offset outside its block
        cases.push_back({"text offset", bad, static_cast<uint32_t>(good.size() - 10), "outside its block"});
    }
    {
        auto bad = good;
        bad[bad.size() - 1] = 'o';  // no zero byte
        cases.push_back({"unterminated text", bad, static_cast<uint32_t>(good.size() - 6), "no zero byte"});
    }
    {
        auto bad = good;
        const size_t map = good.size() - 18 - kOnePatchMap;  // the patch map's first byte
        bad[map] = 8;                                        // patch 0 record at offset 8: it runs past the map's end
        cases.push_back({"patch record past the map", bad, static_cast<uint32_t>(map), "runs past the patch map"});
    }
    {
        auto bad = good;
        const size_t mods = good.size() - 18 - kOnePatchMap + 4 + kPatchModCountByte;
        bad[mods] = 1;  // one modulation entry that the map does not hold
        cases.push_back({"modulation entries", bad, static_cast<uint32_t>(mods), "modulation entries"});
    }
    {
        SongData t = s;
        t.globalParams.assign(GlobalParamCount - 1, 0);
        cases.push_back({"short globals", songBuild(t), static_cast<uint32_t>(notesCount + 50 + 15 * 4), shorter});
    }
    {
        SongData t = s;
        t.texts.assign(257, "a");
        const auto image = songBuild(t);
        cases.push_back({"text count", image, static_cast<uint32_t>(image.size() - (4 + 257 * 6)), "exceeds 256"});
    }
    for (const Case& c : cases) {
        const SongCheck r = check(c.image);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.offset, c.offset) << c.name << ": " << r.message;
        EXPECT_NE(r.message.find(c.words), std::string::npos) << c.name << ": " << r.message;
    }
}

namespace {

// Offset of the first byte after the count of a channel list in songBuild's
// image: list 0 notes, 1 programs, 2 pitch bends, 2 + k controller k.
size_t listData(const SongData& s, int channel, int list) {
    size_t at = channelStart(s);
    // The walk ends only at the requested list, so that list must exist in the image: a channel
    // without notes has list 0 and no other.
    for (int ch = 0;; ++ch) {
        const ChannelData& c = s.channels[ch];
        const std::vector<ChannelEvent>* lists[10] = {&c.notes, &c.programs, &c.bends};
        for (int k = 0; k < 7; ++k) lists[3 + k] = &c.controllers[k];
        // Bytes per entry: three for the delta, plus two values for notes and bends or one for
        // programs and controllers.
        const size_t bytes[10] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};
        for (int l = 0; l < 10; ++l) {
            at += 4;
            if (ch == channel && l == list) return at;
            at += bytes[l] * lists[l]->size();
            if (c.notes.empty()) break;
        }
    }
}

}  // namespace

TEST(SongImage, ValuesAbove127AreRejectedWhereTheyLieAndThePlayerAgrees) {
    SongData base = fixtureSongBase();
    base.channels[0].notes = {{0, 60, 100}, {96, 60, 0}};
    base.channels[2].notes = {{0, 40, 100}, {10, 40, 0}};
    const size_t mapSize = base.patchMap.size();
    struct Case {
        const char* what;
        SongData song;
        size_t offset;  // 0: accepted
        std::string message;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto&& edit, size_t offset, std::string message) {
        SongData s = base;
        edit(s);
        cases.push_back({what, s, offset, std::move(message)});
    };
    // The running sums of the planes, not the stored differences, are values:
    // 48 after 60 is stored as 0xF4, 200 after 100 as 0x64.
    add(
        "a note 12 below the last", [](SongData& s) { s.channels[0].notes[1].a = 48; }, 0, "");
    add(
        "note number 128", [](SongData& s) { s.channels[0].notes[1].a = 128; }, listData(base, 0, 0) + 3 * 2 + 1,
        "channel 1 note list: note number of event 1 sums to 128, above 127");
    add(
        "velocity 255", [](SongData& s) { s.channels[2].notes[0].b = 255; }, listData(base, 2, 0) + 4 * 2,
        "channel 3 note list: velocity of event 0 sums to 255, above 127");
    add(
        "program 128",
        [](SongData& s) {
            s.channels[2].programs = {{0, 1, 0}, {5, 128, 0}};
        },
        listData(base, 2, 1) + 3 * 2 + 1, "channel 3 program list: program number of event 1 sums to 128, above 127");
    add(
        "bend MSB 200",
        [](SongData& s) {
            s.channels[0].bends = {{0, 0, 64}, {5, 0, 200}};
        },
        listData(base, 0, 2) + 4 * 2 + 1, "channel 1 pitch-bend list: MSB of event 1 sums to 200, above 127");
    add(
        "controller 7 value 255",
        [](SongData& s) {
            s.channels[0].controllers[6] = {{0, 255, 0}};
        },
        listData(base, 0, 9) + 3, "channel 1 controller 7 list: value of event 0 sums to 255, above 127");
    const auto mapStart = [mapSize](const SongData& s) { return songBuild(s).size() - 4 - mapSize; };
    add(
        "voice parameter 20 at 200", [](SongData& s) { s.patchMap[4 + 20] = 200; }, mapStart(base) + 4 + 20,
        "patch 0 voice parameter 20 is 200, above 127");
    add(
        "channel parameter 5 at 128", [](SongData& s) { s.patchMap[4 + kVoiceParams + 5] = 128; },
        mapStart(base) + 4 + kVoiceParams + 5, "patch 0 channel parameter 5 is 128, above 127");
    const size_t globalStart = listData(base, 15, 0) + 4;  // after the last note count and the block size
    add(
        "global delay feedback 255", [](SongData& s) { s.globalParams[5] = 255; }, globalStart + 5,
        "global parameter 5 is 255, above 127");
    // Counts, codes and bytes that nothing reads as a value keep their whole
    // range: polyphony, a modulation entry (source 200 is the key, destination
    // 200 none), a global event's signature (1/128) and third byte, and the
    // global parameter bytes after those the engine reads.
    add(
        "patch counts and codes",
        [](SongData& s) {
            s.patchMap[4 + kPatchPolyphonyByte] = 255;
            s.patchMap[4 + kPatchModCountByte] = 1;
            s.patchMap.insert(s.patchMap.end(), {200, 255, 200});
        },
        0, "");
    add(
        "global events and unread global bytes",
        [](SongData& s) {
            s.globalParams.assign(GlobalParamCount + 8, 0);
            s.globalParams[GlobalParamCount] = 255;
            s.globalParams[GlobalParamCount + 7] = 200;
            s.globals[0].denominator = 128;
            s.globals[0].third = 255;
        },
        0, "");
    for (const Case& c : cases) {
        const auto image = songBuild(c.song);
        const SongCheck r = check(image);
        EXPECT_EQ(r.ok, c.offset == 0) << c.what << ": " << r.message;
        SongIndex index{};
        EXPECT_EQ(songRead(index, image.data()), r.ok) << c.what;
        EXPECT_EQ(openInPlayer(image), r.ok) << c.what;
        if (c.offset == 0) continue;
        EXPECT_EQ(r.offset, c.offset) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
}
