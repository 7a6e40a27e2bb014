// The LV2 plugin against the player on the built-in song: the plugin's
// run() in host blocks of several sizes, loaded in the tests' lilv host,
// and the player's render calls as `pianola-tool render` makes them; as
// seconds of music per second and nanoseconds per frame (musicRate). Run it
// pinned to one core: taskset -c N build/pianola-bench --benchmark_filter=Song
// The calls' wall time at block 1 includes two clock reads per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "engine/engine.h"
#include "host/embedded_song.h"
#include "player/playback.h"
#include "player/player.h"
#include "plugin/host_feed.h"

namespace {

constexpr int kRate = 44100;
constexpr uint32_t kChunk = 1024;  // the tool's render chunk

struct Recorded {
    std::vector<TimedMessage> messages;
    uint64_t frames = 0;
    uint8_t status = 0;
};

void record(void* context, const uint8_t* block) {
    auto* r = static_cast<Recorded*>(context);
    std::vector<uint8_t> bytes;
    for (const uint8_t* p = block;; ++p) {
        bytes.push_back(*p);
        if (*p == 0xFD) break;
    }
    messagesFromBlock(engineFramesDelivered() - r->frames, bytes, r->status, r->messages);
}

// Plays the song through the player from its start to its last event;
// returns its frames. With `r`, records the blocks at their frames.
uint64_t playSong(Recorded* r) {
    SeedSequence seeds{1};
    engineSetSeedSource(seedSequenceNext, &seeds);
    playerInit(1000);
    playerOpen(embeddedSongData(), kRate);
    if (r) engineSetMidiHook(record, r);
    playerPlay(0);
    if (r) r->frames = engineFramesDelivered();
    std::vector<float> buffer(2 * kChunk);
    uint64_t frames = 0;
    while (playerIsPlaying()) {
        playerRender(buffer.data(), kChunk, 0);
        frames += kChunk;
    }
    engineSetMidiHook(nullptr, nullptr);
    return frames;
}

const Recorded& song() {
    static const Recorded r = [] {
        Recorded s;
        s.frames = 0;
        const uint64_t frames = playSong(&s);
        s.frames = frames;
        return s;
    }();
    return r;
}

// Two views of the same work: by the CPU time of the whole loop (the
// host's own work around run() included, robust on a loaded machine) as
// realtime_x and ns_per_frame, and by the wall time inside the calls alone
// (`seconds`) as calls_realtime_x and calls_ns_per_frame.
void musicRate(benchmark::State& state, double seconds, uint64_t frames) {
    const auto music = static_cast<double>(frames) / kRate;
    state.counters["realtime_x"] =
        benchmark::Counter(music / state.iterations(), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_frame"] = benchmark::Counter(1e-9 * static_cast<double>(frames),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["calls_realtime_x"] = music / seconds;
    state.counters["calls_ns_per_frame"] = 1e9 * seconds / static_cast<double>(frames);
}

// The player's render calls alone, meters off as in `pianola-tool render`.
void BM_PlayerSong(benchmark::State& state) {
    SeedSequence seeds{1};
    std::vector<float> buffer(2 * kChunk);
    double seconds = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        seeds = SeedSequence{1};
        engineSetSeedSource(seedSequenceNext, &seeds);
        playerInit(1000);
        playerOpen(embeddedSongData(), kRate);
        playerPlay(0);
        engineSetMetersEnabled(&playerInstance().engine, 0);
        while (playerIsPlaying()) {
            const auto start = std::chrono::steady_clock::now();
            playerRender(buffer.data(), kChunk, 0);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            frames += kChunk;
        }
    }
    musicRate(state, seconds, frames);
}

// The plugin's run() calls alone (the host's own work around them is not
// counted), in host blocks of state.range(0) frames.
void BM_PluginSong(benchmark::State& state) {
    const Recorded& s = song();
    const auto block = static_cast<uint32_t>(state.range(0));
    double seconds = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        Lv2Host host(kRate);
        host.activate();
        benchmark::DoNotOptimize(playThrough(host, s.messages, s.frames, fixedBlocks(block)));
        seconds += host.runSeconds();
        frames += s.frames;
    }
    musicRate(state, seconds, frames);
}

}  // namespace

BENCHMARK(BM_PlayerSong)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_PluginSong)->Arg(1)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kSecond)->Iterations(2);
