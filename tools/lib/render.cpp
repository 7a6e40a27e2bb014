#include "tools/lib/render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/engine.h"
#include "player/player.h"
#include "tools/lib/playback.h"
#include "tools/lib/audio_file.h"

namespace {

// -90 dBFS: below this magnitude a sample counts as silent.
constexpr float kSilence = 3.1622776e-5f;
constexpr double kQuietSeconds = 2.0;
constexpr double kTailLimitSeconds = 60.0;

// Decides, frame by frame, where an open-ended render stops: 2 seconds
// after the last audible frame following the song's end, at most 60 seconds
// after the end. Working per frame keeps the length independent of the chunk
// size. The song's end is the frame of its last scheduler step, which the
// MIDI hook records.
struct TailWatch {
    uint64_t base = 0;          // frames delivered before the render's first frame
    uint64_t lastBlock = 0;     // frame of the latest block (relative)
    uint64_t lastLoud = 0;      // one past the latest audible frame at or after the end
    bool ended = false;
    uint64_t quiet, limit;

    static void hook(void* self, const uint8_t*) {
        auto* w = static_cast<TailWatch*>(self);
        w->lastBlock = engineFramesDelivered() - w->base;
    }
    // Scans the chunk [start, start + n); returns the frame to stop at, or
    // UINT64_MAX to go on.
    uint64_t scan(const float* stereo, uint64_t start, uint32_t n) {
        if (!ended) {
            if (playerInstance().playState.load() == kPlayPlaying) return UINT64_MAX;
            ended = true;
            lastLoud = lastBlock;
        }
        for (uint64_t i = std::max(start, lastBlock); i < start + n; ++i) {
            const float* f = stereo + 2 * (i - start);
            if (!(std::fabs(f[0]) < kSilence && std::fabs(f[1]) < kSilence)) lastLoud = i + 1;
        }
        const uint64_t stop = std::min(lastLoud + quiet, lastBlock + limit);
        return stop <= start + n ? stop : UINT64_MAX;
    }
};

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

bool renderSongToFile(const LoadedSong& song, const RenderOptions& o, std::string& error) {
    SeedSequence seq{o.seed};
    if (!playbackOpen(song, o.rate, 1000, &seq, error)) return false;
    const bool openEnded = o.seconds < 0.0;
    const uint64_t limit = openEnded ? static_cast<uint64_t>(std::llround(o.maxSeconds * o.rate))
                                     : static_cast<uint64_t>(std::llround(o.seconds * o.rate));
    AudioWriter out;
    const SampleFormat format = o.format == "float" ? SampleFormat::Float : SampleFormat::Pcm16;
    if (!out.open(o.out, o.rate, format, openEnded ? 0 : limit, error)) return false;

    const bool bar = isatty(STDERR_FILENO);
    TailWatch tail;
    tail.quiet = static_cast<uint64_t>(kQuietSeconds * o.rate);
    tail.limit = static_cast<uint64_t>(kTailLimitSeconds * o.rate);
    std::vector<float> buffer(2 * static_cast<size_t>(o.chunk));
    uint64_t done = 0;
    bool ended = !openEnded;
    engineSetMidiHook(TailWatch::hook, &tail);
    playerPlay(o.from);
    tail.base = engineFramesDelivered();
    bool ok = true;
    while (ok && done < limit) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(o.chunk, limit - done));
        playerRender(buffer.data(), n, 0);
        const uint64_t stop = openEnded ? tail.scan(buffer.data(), done, n) : UINT64_MAX;
        if (stop != UINT64_MAX) n = static_cast<uint32_t>(stop - done);
        ok = out.write(buffer.data(), n, error);
        done += n;
        if (bar && done % (o.rate / 2) < n) std::fprintf(stderr, "\rrendering %7.1f s", static_cast<double>(done) / o.rate);
        if (stop != UINT64_MAX) {
            ended = true;
            break;
        }
    }
    engineSetMidiHook(nullptr, nullptr);
    if (bar) std::fprintf(stderr, "\n");
    if (ok && !ended) {
        error = song.name + ": still playing after " + secondsText(o.maxSeconds) +
                " s: give --max-seconds to render longer, or --seconds for a fixed length";
        return false;
    }
    return ok && out.close(error);
}
