// Whole-engine costs: one voice, 64 sounding voices, and whole songs through
// the player, as ns per sample frame and as seconds of music rendered per
// second of CPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"
#include "host/embedded_song.h"
#include "player/player.h"
#include "tools/lib/song_builder.h"

namespace {

std::vector<uint8_t> sawPatch(uint8_t polyphony) {
    std::vector<uint8_t> r(90, 0);
    r[0] = 64; r[1] = 64;
    r[2] = 1; r[4] = 64; r[5] = 64; r[6] = 10; r[7] = 100;  // saw
    r[20] = 1; r[21] = 90; r[22] = 40;                      // low-pass
    r[27] = 64; r[29] = 32;
    r[34] = 127; r[35] = 64; r[36] = 40; r[37] = 127;       // held envelope
    r[59] = 30; r[72] = 64; r[73] = 64;
    r[88] = polyphony;
    return r;
}

struct Voices {
    std::unique_ptr<SynthEngine> e = std::make_unique<SynthEngine>();
    std::vector<uint8_t> map = patchMapBuild({sawPatch(64)});
    std::vector<uint8_t> globals = std::vector<uint8_t>(23, 0);
    explicit Voices(int count) {
        globals[4] = 64;
        globals[12] = 127;
        engineInit(e.get(), map.data(), static_cast<uint32_t>(map.size()), 44100);
        engineSetGlobals(e.get(), globals.data());
        for (int v = 0; v < count; ++v) {
            const uint8_t block[] = {static_cast<uint8_t>(0x90 | (v % 16)), static_cast<uint8_t>(36 + v), 100, 0xFD};
            engineProcessMidi(e.get(), block);
        }
    }
};

void runVoices(benchmark::State& state, int count) {
    Voices v(count);
    std::vector<float> out(2 * kBenchFrame);
    for (auto _ : state) {
        engineRender(v.e.get(), out.data(), kBenchFrame, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBenchFrame);
    reportTimePer(state, "ns_per_frame", kBenchFrame);
    // Seconds of audio per second of CPU.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBenchFrame / 44100.0, benchmark::Counter::kIsRate);
}

void BM_OneVoice(benchmark::State& state) { runVoices(state, 1); }
void BM_SixtyFourSawVoices(benchmark::State& state) { runVoices(state, 64); }

// The built-in song from its start, rendered through the player to its end.
void BM_EmbeddedSong(benchmark::State& state) {
    std::vector<float> buffer(2 * 1024);
    double seconds = 0;
    for (auto _ : state) {
        playerInit(1000);
        playerOpen(embeddedSongData(), 44100);
        playerPlay(0);
        uint64_t frames = 0;
        while (playerIsPlaying()) {
            playerRender(buffer.data(), 1024, 0);
            frames += 1024;
        }
        seconds += static_cast<double>(frames) / 44100.0;
    }
    state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

// One channel strip with every effect running: compressor, bass boost,
// overdrive, chorus, sends.
void BM_ChannelStrip(benchmark::State& state) {
    rateConstantsCompute(gRate, 44100);
    auto c = std::make_unique<SynthChannel>();
    std::vector<float> lines(2 * kChorusLength, 0.0f);
    modDelayAttach(c->chorus, lines.data(), lines.data() + kChorusLength, kChorusLength);
    channelInit(*c);
    float p[kChannelParams] = {100, 0, 0, 40, 0, 40, 30, 0, 64, 1, 40, 64, 64, 90, 64, 10, 12, 40, 30, 64,
                               2, 0, 1, 4, 60, 64, 20, 40, 64};
    std::vector<float> channel(2 * kMaxFrameSize), aux(2 * kMaxFrameSize), mono(kMaxFrameSize), mix(2 * kMaxFrameSize),
        scratch(2 * kMaxFrameSize);
    for (size_t i = 0; i < channel.size(); ++i) channel[i] = 0.3f * static_cast<float>((i * 7919) % 200) / 100.0f - 0.3f;
    const ChannelBuffers b{channel.data(), aux.data(), aux.data(), mono.data(), mono.data(), mix.data(), scratch.data()};
    for (auto _ : state) {
        channelSet(*c, p);
        channelRender(*c, b, kBenchFrame);
        benchmark::DoNotOptimize(mix.data());
    }
    reportTimePer(state, "ns_per_frame", kBenchFrame);
}

}  // namespace

BENCHMARK(BM_ChannelStrip);
BENCHMARK(BM_OneVoice);
BENCHMARK(BM_SixtyFourSawVoices);
BENCHMARK(BM_EmbeddedSong)->Unit(benchmark::kMillisecond);
