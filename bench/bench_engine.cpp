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
#include "songs/song_builder.h"

namespace {

std::vector<uint8_t> sawPatch(uint8_t polyphony) {
    std::vector<uint8_t> r(90, 0);
    r[0] = 64;
    r[1] = 64;
    r[2] = 1;
    r[4] = 64;
    r[5] = 64;
    r[6] = 10;
    r[7] = 100;  // saw
    r[20] = 1;
    r[21] = 90;
    r[22] = 40;  // low-pass
    r[27] = 64;
    r[29] = 32;
    r[34] = 127;
    r[35] = 64;
    r[36] = 40;
    r[37] = 127;  // held envelope
    r[59] = 30;
    r[72] = 64;
    r[73] = 64;
    r[88] = polyphony;
    return r;
}

// A full patch: three detuned saws, a state-variable low-pass serial into a
// ladder low-pass, envelope 2 on the first cutoff, LFO 1 as vibrato on all
// three oscillators, chorus and a reverb send.
std::vector<uint8_t> richPatch() {
    std::vector<uint8_t> r = sawPatch(16);
    for (int o : {2, 8, 14}) {
        r[o] = 1;
        r[o + 2] = 64;
        r[o + 4] = 10;
        r[o + 5] = 70;
    }
    r[5] = 60;
    r[11] = 68;
    r[16] = 52;  // detune, an octave below
    r[20] = 1;
    r[21] = 80;
    r[22] = 50;  // state-variable low-pass
    r[23] = 6;
    r[24] = 100;
    r[25] = 40;  // ladder low-pass
    r[26] = 1;   // serial
    r[38] = 10;
    r[39] = 60;
    r[40] = 60;
    r[41] = 64;
    r[42] = 40;
    r[43] = 100;  // envelope 2
    r[44] = 3;
    r[47] = 70;
    r[50] = 127;
    r[49] = 2;       // LFO 1: sine, bipolar
    r[59 + 5] = 40;  // reverb send
    r[59 + 13] = 90;
    r[59 + 14] = 70;
    r[59 + 15] = 20;
    r[59 + 16] = 30;  // chorus
    r[59 + 17] = 40;
    r[59 + 18] = 60;
    r[59 + 19] = 32;
    // Modulation: envelope 2 on cutoff 1, LFO 1 on the three oscillator pitches.
    const uint8_t mods[][3] = {{9, 90, 21}, {10, 66, 4}, {10, 66, 10}, {10, 66, 16}};
    r[89] = 4;
    for (const auto& m : mods) r.insert(r.end(), m, m + 3);
    return r;
}

// The song's own global block: reverb on, delay off, cuts open.
std::vector<uint8_t> reverbGlobals() {
    std::vector<uint8_t> g(23, 0);
    g[0] = 0x2A;
    g[1] = 0x70;
    g[2] = 0x20;
    g[3] = 0x3F;
    g[4] = 64;
    g[12] = 127;
    return g;
}

struct Voices {
    std::unique_ptr<SynthEngine> e = std::make_unique<SynthEngine>();
    std::vector<uint8_t> map;
    std::vector<uint8_t> globals = std::vector<uint8_t>(23, 0);
    // count saw voices over all 16 channels, one engine-wide patch.
    explicit Voices(int count) : map(patchMapBuild({sawPatch(64)})) {
        globals[4] = 64;
        globals[12] = 127;
        start();
        for (int v = 0; v < count; ++v) note(v % 16, 36 + v);
    }
    // 16 held notes on each of `channels` channels of the full patch.
    Voices(int channels, bool) : map(patchMapBuild({richPatch()})), globals(reverbGlobals()) {
        start();
        for (int v = 0; v < 16 * channels; ++v) note(v % channels, 36 + (v * 5) % 48);
    }
    void start() {
        engineInit(e.get(), map.data(), static_cast<uint32_t>(map.size()), 44100);
        engineSetGlobals(e.get(), globals.data());
        engineSetMetersEnabled(e.get(), 0);
    }
    void note(int channel, int key) {
        const uint8_t block[] = {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), 100, 0xFD};
        engineProcessMidi(e.get(), block);
    }
};

// Seconds of audio per second of CPU: `seconds` of music rendered in all.
void reportRealtime(benchmark::State& state, double seconds) {
    state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void runVoices(benchmark::State& state, Voices& v) {
    std::vector<float> out(2 * kBenchFrame);
    for (auto _ : state) {
        engineRender(v.e.get(), out.data(), kBenchFrame, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBenchFrame);
    reportTimePer(state, "ns_per_frame", kBenchFrame);
    reportRealtime(state, static_cast<double>(state.iterations()) * kBenchFrame / 44100.0);
}

void runVoices(benchmark::State& state, int count) {
    Voices v(count);
    runVoices(state, v);
}

void BM_OneVoice(benchmark::State& state) { runVoices(state, 1); }
void BM_SixtyFourSawVoices(benchmark::State& state) { runVoices(state, 64); }

// 64 voices all sounding: 4 channels of 16 held notes of the full patch.
void BM_SixtyFourFullVoices(benchmark::State& state) {
    Voices v(4, true);
    runVoices(state, v);
}

// The built-in song from its start, rendered through the player to its end.
void BM_EmbeddedSong(benchmark::State& state) {
    std::vector<float> buffer(2 * 1024);
    double seconds = 0;
    for (auto _ : state) {
        playerInit(1000);
        playerOpen(embeddedSongData(), 44100);
        playerPlay(0);
        engineSetMetersEnabled(&playerInstance().engine, 0);  // as an offline render
        uint64_t frames = 0;
        while (playerIsPlaying()) {
            playerRender(buffer.data(), 1024, 0);
            frames += 1024;
        }
        seconds += static_cast<double>(frames) / 44100.0;
    }
    reportRealtime(state, seconds);
}

// One channel strip with every effect running: compressor, bass boost,
// overdrive, chorus, sends.
void BM_ChannelStrip(benchmark::State& state) {
    rateConstantsCompute(gRate, 44100);
    auto c = std::make_unique<SynthChannel>();
    std::vector<float> lines(2 * kChorusLength, 0.0f);
    modDelayAttach(c->chorus, lines.data(), lines.data() + kChorusLength, kChorusLength);
    channelInit(*c);
    float p[kChannelParams] = {100, 0,  0,  40, 0,  40, 30, 0, 64, 1,  40, 64, 64, 90, 64,
                               10,  12, 40, 30, 64, 2,  0,  1, 4,  60, 64, 20, 40, 64};
    std::vector<float> channel(2 * kMaxFrameSize), aux(2 * kMaxFrameSize), mono(kMaxFrameSize), mix(2 * kMaxFrameSize),
        scratch(2 * kMaxFrameSize);
    for (size_t i = 0; i < channel.size(); ++i)
        channel[i] = 0.3f * static_cast<float>((i * 7919) % 200) / 100.0f - 0.3f;
    const ChannelBuffers b{channel.data(), aux.data(), aux.data(),    mono.data(),
                           mono.data(),    mix.data(), scratch.data()};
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
BENCHMARK(BM_SixtyFourFullVoices);
BENCHMARK(BM_EmbeddedSong)->Unit(benchmark::kMillisecond);
