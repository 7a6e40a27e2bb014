#pragma once
// Pieces every benchmark shares.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "host/embedded_song.h"
#include "player/player.h"

// One engine frame at 44100 Hz: the block every unit renders per call.
constexpr int kBenchFrame = 128;

// Reports the time per item (a sample frame, a sample or a control tick) as
// the counter `name`, for `items` items per iteration.
inline void reportTimePer(benchmark::State& state, const char* name, double items) {
    state.counters[name] =
        benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The built-in song from its start to its end through the player, as an
// offline render (meters off), at the lane width given, or the engine's own
// choice for a negative one; returns the seconds of music rendered and the
// width the engine ran at.
inline double benchRenderEmbeddedSong(int32_t width, int32_t& ranAt) {
    std::vector<float> buffer(2 * 1024);
    playerInit(1000);
    playerOpen(embeddedSongData(), 44100);
    playerPlay(0);
    SynthEngine& e = playerInstance().engine;
    if (width >= 0) engineSetLaneWidth(&e, width);  // after the start, whose engineInit chooses the widest
    engineSetMetersEnabled(&e, 0);
    uint64_t frames = 0;
    while (playerIsPlaying()) {
        playerRender(buffer.data(), 1024, 0);
        frames += 1024;
    }
    ranAt = engineGetLaneWidth(&e);
    return static_cast<double>(frames) / 44100.0;
}
