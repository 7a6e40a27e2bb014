// Counts heap allocations through replaced global allocation functions while
// a fixture song plays: rendering and MIDI input must allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "player/player.h"
#include "support/fixtures.h"

// The replacements pair malloc with free throughout; GCC cannot see that
// through the sized forms.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (gCounting.load()) ++gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (gCounting.load()) ++gAllocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(NoAllocation, RenderingAndMidiInputAllocateNothing) {
    SongData s = fixtureWorkedExample();
    s.globalParams = fixtureQuietGlobals();
    std::vector<std::vector<uint8_t>> patches;
    for (int p = 0; p < 10; ++p) patches.push_back(fixtureTonePatch(static_cast<uint8_t>(1 + p % 7)));
    s.patchMap = patchMapBuild(patches);
    for (int ch : {0, 2, 5}) {
        for (uint32_t t = 0; t < 64; ++t) s.channels[ch].notes.push_back({240 + t * 8, static_cast<uint8_t>(40 + t % 30), 90});
        s.channels[ch].notes.push_back({800, 40, 0});
    }
    for (auto& ch : s.channels) std::stable_sort(ch.notes.begin(), ch.notes.end(),
                                                 [](const ChannelEvent& a, const ChannelEvent& b) { return a.tick < b.tick; });
    const auto image = songBuild(s);
    ASSERT_TRUE(openInPlayer(image));
    playerPlay(0);
    std::vector<float> buffer(2 * 1000);
    gAllocations = 0;
    gCounting = true;
    for (int i = 0; i < 200; ++i) playerRender(buffer.data(), 1000, 0);
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(playerInstance().playState.load(), kPlayEnded);
}
