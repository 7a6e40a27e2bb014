#pragma once
// Random scores for the lane tests, which render the same engine one unit
// after another and side by side and demand the same bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/engine.h"

struct LaneScenario {
    std::vector<uint8_t> map;
    std::vector<uint8_t> globals;
    std::vector<std::vector<uint8_t>> blocks;  // MIDI, one block before each piece
    int32_t rate = 44100;
};

// A program from the first `programs` on each of the 16 channels, `voices`
// notes over random channels, then `pieces` - 1 more blocks; every
// `restrikeEvery`-th releases a random key and strikes it again.
std::vector<std::vector<uint8_t>> laneScore(std::mt19937& rng, size_t programs, int voices, int pieces,
                                            int restrikeEvery);

// Runs before a piece's MIDI, with the engine and the piece's index.
using LaneSpoil = std::function<void(SynthEngine*, size_t piece)>;

struct LaneRender {
    std::vector<float> samples;
    int32_t width;      // the lane width the engine took
    uint32_t runaways;  // units the last line of defence cleared
};

// The scenario at one lane width, in pieces of the frame size plus `extra`
// frames, so frames are split across calls.
LaneRender laneRender(const LaneScenario& s, int32_t width, uint32_t extra, const LaneSpoil& spoil = {});

bool sameBytes(const std::vector<float>& a, const std::vector<float>& b);
