// The LV2 plugin against the player on the built-in song: run() in host
// blocks of several sizes, loaded in a lilv host, and the player's render
// (what `pianola-tool render` does), as seconds of music per CPU second.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/engine.h"
#include "host/embedded_song.h"
#include "player/player.h"
#include "plugin/host_feed.h"
#include "tools/lib/playback.h"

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

void musicRate(benchmark::State& state, uint64_t frames) {
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames / kRate,
                                                      benchmark::Counter::kIsRate);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlayerSong(benchmark::State& state) {
    uint64_t frames = 0;
    for (auto _ : state) frames = playSong(nullptr);
    musicRate(state, frames);
}

void BM_PluginSong(benchmark::State& state) {
    const Recorded& s = song();
    const auto block = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Lv2Host host(kRate);
        host.activate();
        state.ResumeTiming();
        benchmark::DoNotOptimize(playThrough(host, s.messages, s.frames, fixedBlocks(block)));
    }
    musicRate(state, s.frames);
}

}  // namespace

BENCHMARK(BM_PlayerSong)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_PluginSong)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kSecond)->Iterations(2);
