/*
 * Renders a loaded song block by block into an audio file, or only measures it, and turns level
 * figures into decibels. Each block passes from the player through the tail check, the gain and
 * the level measurement to the writer. The loop ends at a frame limit, at the end found by the
 * tail watch, or when a write fails.
 */
#include "tools/lib/render.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/engine.h"
#include "files/tool_activity.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/tail_watch.h"
#include "tools/lib/audio_file.h"

namespace {

// Adds a block to running totals, so `l` must be carried from block to block. Samples come in
// pairs: with 1000 frames counted before, a first sample above 1.0 at i = 5 lies in frame 1002.
void measureChunk(RenderLevels& l, const float* stereo, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        const float m = std::fabs(stereo[i]);
        l.peak = std::max(l.peak, m);
        l.sumSquares += static_cast<double>(stereo[i]) * stereo[i];
        if (m > 1.0f && l.over++ == 0) l.firstOver = l.frames + i / 2;
    }
    l.frames += frames;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

float renderGainOf(double db) {
    // e^y with y = db / 20 * ln 10 = k ln 2 + r, |r| <= ln 2 / 2: a Taylor
    // series for e^r (exact to double precision in 20 terms) and k powers of
    // two, which scale exactly.
    constexpr double kLn10 = 2.302585092994045684, kLn2 = 0.693147180559945309;
    // For -6 dB, y is about -0.6908, k is -1 and r about 0.0024; the sum of 1.00237 halved gives
    // 0.5012. For 0 dB the result is exactly 1.
    const double y = db / 20.0 * kLn10;
    const double k = std::nearbyint(y / kLn2);
    const double r = y - k * kLn2;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 20; ++n) {
        term *= r / n;
        sum += term;
    }
    return static_cast<float>(std::ldexp(sum, static_cast<int>(k)));
}

double renderPeakDb(const RenderLevels& l) {
    return l.peak > 0.0f ? 20.0 * std::log10(static_cast<double>(l.peak)) : -INFINITY;
}

double renderRmsDb(const RenderLevels& l) {
    // The sum covers both channels, hence twice the frames. A mean square is already a power, so
    // the factor is 10, not 20.
    const double meanSquare = l.frames > 0 ? l.sumSquares / (2.0 * static_cast<double>(l.frames)) : 0.0;
    return meanSquare > 0.0 ? 10.0 * std::log10(meanSquare) : -INFINITY;
}

bool renderSongToFile(const LoadedSong& song, const RenderOptions& o, std::string& error, RenderLevels* levels) {
    const ToolActivity activity("rendering " + song.name);
    SeedSequence seq{o.seed};
    // The engine keeps no pointer to this call's seeds or tail watch once it
    // returns, however it returns.
    struct Detach {
        ~Detach() {
            engineSetMidiHook(nullptr, nullptr);
            engineSetSeedSource(nullptr, nullptr);
        }
    } detach;
    if (!playbackOpen(song, o.rate, 1000, &seq, error)) return false;
    const bool openEnded = o.seconds < 0.0;
    // With negative `seconds`, the limit is only a cap on the search for the song's end.
    const uint64_t limit = openEnded ? static_cast<uint64_t>(std::llround(o.maxSeconds * o.rate))
                                     : static_cast<uint64_t>(std::llround(o.seconds * o.rate));
    AudioWriter out;
    const SampleFormat format = o.format == "float" ? SampleFormat::Float : SampleFormat::Pcm16;
    if (!o.measureOnly && !out.open(o.out, o.rate, format, openEnded ? 0 : limit, error)) return false;

    const bool bar = isatty(STDERR_FILENO);
    TailWatch tail;
    std::vector<float> buffer(2 * static_cast<size_t>(o.chunk));
    float* stereo = buffer.data();
    uint64_t done = 0;
    // A fixed length counts as ended from the start, so reaching the limit is an error only for an
    // open-ended render.
    bool ended = !openEnded;
    tailWatchInstall(tail, o.rate);
    playerPlay(o.from);
    engineSetMetersEnabled(&playerInstance().engine, 0);  // nobody reads them here
    tailWatchBegin(tail);
    bool ok = true;
    while (ok && done < limit) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(o.chunk, limit - done));
        playerRender(stereo, n, 0);
        const uint64_t stop = openEnded ? tailWatchScan(tail, stereo, done, n) : UINT64_MAX;
        // Cuts the block at the stop frame, so gain, levels and file get nothing past it.
        if (stop != UINT64_MAX) n = static_cast<uint32_t>(stop - done);
        if (o.gain != 1.0f)
            for (uint32_t i = 0; i < 2 * n; ++i) stereo[i] *= o.gain;
        // Measured after the gain, so the levels describe the samples handed to the writer.
        if (levels) measureChunk(*levels, stereo, n);
        ok = o.measureOnly || out.write(stereo, n, error);
        done += n;
        // True when this block crossed a half-second mark: at 48000 Hz with blocks of 1024, 24576
        // % 24000 = 576 prints.
        if (bar && done % (o.rate / 2) < n)
            std::fprintf(stderr, "\rrendering %7.1f s", static_cast<double>(done) / o.rate);
        if (stop != UINT64_MAX) {
            ended = true;
            break;
        }
    }
    if (bar) std::fprintf(stderr, "\n");
    if (ok && !ended) {
        error = song.name + ": still playing after " + secondsText(o.maxSeconds) +
                " s: give --max-seconds to render longer, or --seconds for a fixed length";
        return false;
    }
    return ok && (o.measureOnly || out.close(error));
}
