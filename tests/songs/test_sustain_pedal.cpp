// The sustain pedal in fixed storage, as the plugin plays live MIDI with it.
#include "songs/sustain_pedal.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The context is a Pedal's ended list, so keys are recorded in the order in which the pedal lets
// their ends go.
void collect(void* context, uint8_t key) { static_cast<std::vector<int>*>(context)->push_back(key); }

struct Pedal {
    uint8_t keys[3] = {};
    SustainPedal pedal;
    std::vector<int> ended;
    // The capacity must not exceed 3, the size of keys.
    explicit Pedal(int32_t capacity) { pedalInit(pedal, keys, capacity); }
    void set(uint8_t value) { pedalSet(pedal, value, collect, &ended); }
    bool release(uint8_t key) { return pedalHoldsEnd(pedal, key, collect, &ended); }
    void strike(uint8_t key) { pedalStrike(pedal, key, collect, &ended); }
};

TEST(SustainPedal, HoldsEndsUntilItComesUpOrTheKeyIsStruck) {
    Pedal p(3);
    EXPECT_FALSE(p.release(60)) << "up: an end goes now";
    p.set(64);
    EXPECT_TRUE(p.release(60));
    EXPECT_TRUE(p.release(62));
    // A second end for 60 takes its own place instead of merging with the first. The strike then
    // lets both go and leaves 62 held.
    EXPECT_TRUE(p.release(60));
    p.strike(60);
    EXPECT_EQ(p.ended, (std::vector<int>{60, 60})) << "the struck key's held ends first";
    p.set(100);
    EXPECT_TRUE(p.ended.size() == 2) << "still down";
    p.set(63);
    EXPECT_EQ(p.ended, (std::vector<int>{60, 60, 62}));
    EXPECT_FALSE(p.release(62));
}

TEST(SustainPedal, FullStorageLetsTheOldestEndGoAndForgetDropsThem) {
    Pedal p(3);
    p.set(127);
    // Three places meet four ends: 43 pushes out 40, while 41, 42 and 43 are still held and vanish
    // unreported at the forget.
    for (uint8_t key : {40, 41, 42, 43}) EXPECT_TRUE(p.release(key));
    EXPECT_EQ(p.ended, (std::vector<int>{40}));
    pedalForget(p.pedal);
    EXPECT_TRUE(p.pedal.down) << "forget leaves the pedal as it is";
    p.set(0);
    EXPECT_EQ(p.ended, (std::vector<int>{40}));

    Pedal none(0);
    none.set(127);
    EXPECT_FALSE(none.release(50)) << "without storage nothing is held";
}

}  // namespace
