/*
 * Finds the frame at which a render stops after playback has ended. The installed hook stores the
 * frame of the latest MIDI block, relative to the base; once the play state leaves playing, each
 * scan advances the last loud frame and tests both limits.
 */
#include "player/tail_watch.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "player/player.h"

namespace {

void tailWatchHook(void* self, const uint8_t*) {
    auto* w = static_cast<TailWatch*>(self);
    w->lastBlock = engineFramesDelivered() - w->base;
}

}  // namespace

void tailWatchInstall(TailWatch& w, int32_t sampleRate) {
    w = TailWatch{};
    w.quiet = static_cast<uint64_t>(kTailQuietSeconds * sampleRate);
    w.limit = static_cast<uint64_t>(kTailLimitSeconds * sampleRate);
    engineSetMidiHook(tailWatchHook, &w);
}

void tailWatchBegin(TailWatch& w) { w.base = engineFramesDelivered(); }

uint64_t tailWatchScan(TailWatch& w, const float* stereo, uint64_t start, uint32_t n) {
    if (!w.ended) {
        if (playerInstance().playState.load() == kPlayPlaying) return UINT64_MAX;
        w.ended = true;
        w.lastLoud = w.lastBlock;
    }
    for (uint64_t i = std::max(start, w.lastBlock); i < start + n; ++i) {
        const float* f = stereo + 2 * (i - start);
        // Negating the test makes a NaN sample count as loud.
        if (!(std::fabs(f[0]) < kTailSilence && std::fabs(f[1]) < kTailSilence)) w.lastLoud = i + 1;
    }
    // The earlier limit wins, even when it falls inside this chunk.
    const uint64_t stop = std::min(w.lastLoud + w.quiet, w.lastBlock + w.limit);
    return stop <= start + n ? stop : UINT64_MAX;
}
