// pianola-tool blocks: the scheduler's steps as the engine receives them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/engine.h"
#include "player/playback.h"
#include "player/player.h"
#include "tools/commands.h"
#include "tools/lib/render.h"
#include "tools/lib/song_file.h"
#include "tools/options.h"

namespace {

// Plays a song without a sound device and prints a line for each block the player sends to the
// engine. runBlocks installs traceBlock as the engine's MIDI hook with a BlockTrace as context,
// starts the player and renders into a buffer that is thrown away. The trace state separates
// blocks sent while playerPlay seeks to the start position from those sent during rendering, which
// are given a frame number.
struct BlockTrace {
    bool positioning = true;
    uint64_t base = 0;  // frames delivered before the first frame after playerPlay
};

// Observes every block the engine's MIDI input receives: "FRAME TICK BYTES",
// every byte of the player's block, its end byte included.
void traceBlock(void* context, const uint8_t* block) {
    const auto* trace = static_cast<const BlockTrace*>(context);
    // Blocks sent from within playerPlay have no frame in the output yet, so a dash stands in the
    // frame column.
    if (trace->positioning) {
        std::printf("-");
    } else {
        std::printf("%llu", static_cast<unsigned long long>(engineFramesDelivered() - trace->base));
    }
    std::printf(" %u", playerInstance().currentTime);
    const uint32_t length = playerInstance().blockLength;
    for (uint32_t i = 0; i < length; ++i) std::printf(" %02x", block[i]);
    std::printf("\n");
}

struct BlocksOptions {
    std::string song;
    int32_t rate = 44100;
    int32_t from = 0;
    uint32_t chunk = 1024;
    double maxSeconds = kMaxRenderSeconds;
};

int runBlocks(const BlocksOptions& o) {
    LoadedSong song;
    std::string error;
    if (!songLoad(o.song, song, error)) return toolError(error);
    SeedSequence seq{1};
    if (!playbackOpen(song, o.rate, 1000, &seq, error)) return toolError(error);
    BlockTrace trace;
    // Set before playerPlay, or the blocks sent while positioning would be missing from the trace.
    engineSetMidiHook(traceBlock, &trace);
    playerPlay(o.from);
    trace.positioning = false;
    // Taken after positioning, so the frame numbers start from 0 at the first rendered frame.
    trace.base = engineFramesDelivered();
    // Two floats per frame, left and right.
    std::vector<float> buffer(2 * static_cast<size_t>(o.chunk));
    const auto limit = static_cast<uint64_t>(std::llround(o.maxSeconds * o.rate));
    uint64_t done = 0;
    for (; done < limit && playerInstance().playState.load() == kPlayPlaying; done += o.chunk)
        playerRender(buffer.data(), static_cast<uint32_t>(std::min<uint64_t>(o.chunk, limit - done)), 0);
    // The hook holds a pointer to the local `trace`, so it must be gone before this function
    // returns.
    engineSetMidiHook(nullptr, nullptr);
    std::fflush(stdout);
    // Reaching the limit counts as failure, though the lines traced so far have been printed.
    if (playerInstance().playState.load() == kPlayPlaying) {
        return toolError(song.name + ": still playing after " + numberText(o.maxSeconds) +
                         " s: give --max-seconds to trace longer");
    }
    return 0;
}

}  // namespace

void addBlocksCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("blocks", "Trace the scheduler: one line FRAME TICK BYTES per step");
    auto o = std::make_shared<BlocksOptions>();
    cmd->add_option("SONG", o->song, "song image (default: the built-in song)");
    cmd->add_option("--rate", o->rate, "sample rate in Hz")
        ->transform(numberIn(kMinToolRate, kMaxSampleRate, true))
        ->capture_default_str();
    cmd->add_option("--from", o->from, "start position in milliseconds")->transform(numberIn(0, INT32_MAX, true));
    cmd->add_option("--chunk", o->chunk, "frames per render call")
        ->transform(numberIn(1, 1 << 20, true))
        ->capture_default_str();
    cmd->add_option("--max-seconds", o->maxSeconds, "the longest the song may play")
        ->transform(numberIn(1, 86400, false))
        ->capture_default_str();
    cmd->callback([&run, o] { run = [o] { return runBlocks(*o); }; });
}
