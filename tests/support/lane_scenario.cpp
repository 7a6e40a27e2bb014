/*
 * Builds random MIDI blocks and renders them through a fresh engine, so that runs at different
 * lane widths can be compared byte for byte. Random choices come from the caller's generator and
 * engine seeds from a counter that restarts in each render, so the lane width need be the only
 * difference between two runs. Each block is handed over just before its piece is rendered.
 */
#include "support/lane_scenario.h"

#include <cstring>
#include <memory>

namespace {

// The counter starts at 1 in each render; the odd multiplier spreads successive values over 32
// bits without repeats until the counter wraps.
uint32_t countingSeed(void* context) { return (*static_cast<uint32_t*>(context))++ * 2654435761u; }

}  // namespace

std::vector<std::vector<uint8_t>> laneScore(std::mt19937& rng, size_t programs, int voices, int pieces,
                                            int restrikeEvery) {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> start;
    for (int ch = 0; ch < kChannels; ++ch) {
        start.push_back(static_cast<uint8_t>(0xC0 | ch));
        start.push_back(static_cast<uint8_t>(rng() % programs));
    }
    for (int v = 0; v < voices; ++v) {
        start.push_back(static_cast<uint8_t>(0x90 | (rng() % kChannels)));
        start.push_back(static_cast<uint8_t>(24 + rng() % 84));
        // Velocity starts at 1 because a note-on with velocity 0 would be a release.
        start.push_back(static_cast<uint8_t>(1 + rng() % 127));
    }
    start.push_back(0xFD);
    blocks.push_back(start);
    for (int piece = 1; piece < pieces; ++piece) {
        std::vector<uint8_t> b;
        if (piece % restrikeEvery == 0) {
            const uint8_t ch = static_cast<uint8_t>(rng() % kChannels), key = static_cast<uint8_t>(24 + rng() % 84);
            b = {static_cast<uint8_t>(0x80 | ch), key, 0, static_cast<uint8_t>(0x90 | ch), key, 90};
        }
        b.push_back(0xFD);
        blocks.push_back(b);
    }
    return blocks;
}

LaneRender laneRender(const LaneScenario& s, int32_t width, uint32_t extra, const LaneSpoil& spoil) {
    auto e = std::make_unique<SynthEngine>();
    uint32_t seeds = 1;
    engineSetSeedSource(countingSeed, &seeds);
    engineInit(e.get(), s.map.data(), static_cast<uint32_t>(s.map.size()), s.rate);
    // The counter is a local variable, so the engine must not keep its address beyond this
    // function.
    engineSetSeedSource(nullptr, nullptr);
    engineSetGlobals(e.get(), s.globals.data());
    engineSetLaneWidth(e.get(), width);
    const uint32_t frames = static_cast<uint32_t>(engineGetFrameSize(e.get())) + extra;
    LaneRender out{{}, engineGetLaneWidth(e.get()), 0};
    std::vector<float> buf(2 * frames);
    for (size_t piece = 0; piece < s.blocks.size(); ++piece) {
        if (spoil) spoil(e.get(), piece);
        engineProcessMidi(e.get(), s.blocks[piece].data());
        engineRender(e.get(), buf.data(), frames, nullptr, 0);
        out.samples.insert(out.samples.end(), buf.begin(), buf.end());
    }
    out.runaways = e->runaways;
    return out;
}

// Stricter than comparing floats: 0.0 and -0.0 differ, while NaNs with the same bits match.
bool sameBytes(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
