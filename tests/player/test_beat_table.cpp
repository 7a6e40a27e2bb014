#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "player/player.h"
#include "support/fixtures.h"

namespace {

struct Table {
    uint32_t count = 0;
    std::unique_ptr<BeatEntry, decltype(&std::free)> entries{nullptr, &std::free};
};

Table build(const std::vector<uint8_t>& image) {
    EXPECT_TRUE(openInPlayer(image));
    Table t;
    BeatEntry* raw = nullptr;
    t.count = playerBuildBeatTable(&raw);
    t.entries.reset(raw);
    return t;
}

}  // namespace

TEST(BeatTable, WorkedExample) {
    SongData s = fixtureSongBase();
    s.songLength = 59063;
    s.channels[0].notes = {{0, 60, 1}, {59063, 60, 0}};
    const auto image = songBuild(s);
    const Table t = build(image);
    ASSERT_EQ(t.count, 3692u);
    struct Row {
        uint32_t index, time, position;
    } rows[] = {{0, 0, 0x20}, {1, 46, 0x120}, {31, 1439, 0x1F20}, {32, 1486, 0x10020}, {3691, 171409, 0x730B20}};
    for (const Row& r : rows) {
        EXPECT_EQ(t.entries.get()[r.index].time, r.time) << r.index;
        EXPECT_EQ(t.entries.get()[r.index].position, r.position) << r.index;
    }
}

TEST(BeatTable, DefaultTempoAndLateOrCrowdedChanges) {
    SongData s = fixtureSongBase();
    s.globals.clear();
    s.songLength = 128 * 4;
    s.channels[0].notes = {{0, 60, 1}, {512, 60, 0}};
    Table t = build(songBuild(s));
    ASSERT_EQ(t.count, 33u);                  // (512 * 8) div 128 + 1
    EXPECT_EQ(t.entries.get()[1].time, 62u);  // 62.5 ms per step at 500000 us
    EXPECT_EQ(t.entries.get()[2].time, 125u);
    EXPECT_EQ(t.entries.get()[32].position, 0x10020u);

    // A change at tick 40 applies at entry 3 (16 * 3 >= 40); a second change
    // in the same step applies one entry later. 3/4 has 24 steps per bar.
    s.globals = {{0, 500000, 4, 4, 8}, {40, 250000, 3, 4, 8}, {41, 1000000, 6, 8, 8}};
    t = build(songBuild(s));
    const BeatEntry* e = t.entries.get();
    EXPECT_EQ(e[2].position & 0xFF, 32u);
    EXPECT_EQ(e[3].position & 0xFF, 24u);
    EXPECT_EQ(e[4].time - e[3].time, 31u);  // 31.25 ms steps at 250000 us
    EXPECT_EQ(e[4].position & 0xFF, 24u);   // 6/8 also has 24 steps
    EXPECT_EQ(e[5].time - e[4].time, 125u);
}

TEST(BeatTable, SignatureShorterThanTheCurrentStepStartsANewBar) {
    SongData s = fixtureSongBase();
    s.songLength = 128 * 8;
    // At step 20 of a 4/4 bar the signature becomes 2/4 (16 steps per bar).
    s.globals = {{0, 500000, 4, 4, 8}, {320, 500000, 2, 4, 8}};
    s.channels[0].notes = {{0, 60, 1}, {1024, 60, 0}};
    const Table t = build(songBuild(s));
    const BeatEntry* e = t.entries.get();
    EXPECT_EQ(e[19].position, 0x1320u);
    EXPECT_EQ(e[20].position, 0x10010u);  // bar 1, step 0, 16 steps
    EXPECT_EQ(e[36].position, 0x20010u);
}

TEST(BeatTable, NoSongAndNullReference) {
    EXPECT_EQ(playerBuildBeatTable(nullptr), 0u);
    playerClose();
    playerInit(1000);
    BeatEntry* table = reinterpret_cast<BeatEntry*>(0x1);
    EXPECT_EQ(playerBuildBeatTable(&table), 0u);
    EXPECT_EQ(table, nullptr);
}

TEST(BeatTable, EntryCountAboveTheCapIsRefused) {
    SongData s = fixtureSongBase();
    s.globals.clear();
    s.channels[0].notes = {{0, 60, 1}, {16, 60, 0}};
    // (songLength * 8) div 128 + 1 entries: exactly the cap, then one more.
    s.songLength = (kMaxBeatEntries - 1) * 16;
    EXPECT_EQ(build(songBuild(s)).count, kMaxBeatEntries);
    s.songLength += 16;
    Table t = build(songBuild(s));
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.entries, nullptr);
    // A songLength before the last global event wraps the count to billions.
    s.songLength = 10;
    s.globals = {{0, 500000, 4, 4, 8}, {4096, 500000, 4, 4, 8}};
    t = build(songBuild(s));
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.entries, nullptr);
}
