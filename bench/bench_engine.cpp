// Whole-engine costs: one voice, 64 sounding voices, and whole songs through
// the player, as ns per sample frame and as seconds of music rendered per
// second of CPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"
#include "engine/params.h"
#include "engine/patch.h"
#include "host/embedded_song.h"
#include "player/player.h"
#include "songs/song_builder.h"

namespace {

// One saw through a low-pass, held at full level while the key is down.
std::vector<uint8_t> sawPatch(uint8_t polyphony) {
    std::vector<uint8_t> r(kPatchHeaderBytes, 0);
    r[VoicePanning] = 64;
    r[VoiceTranspose] = 64;
    r[VoiceOsc1Mode] = OscTriSaw;
    r[VoiceOsc1Transpose] = 64;
    r[VoiceOsc1Detune] = 64;
    r[VoiceOsc1Colour] = 10;
    r[VoiceOsc1Level] = 100;
    r[VoiceFilter1Mode] = FilterLow;
    r[VoiceFilter1Cutoff] = 90;
    r[VoiceFilter1Resonance] = 40;
    r[VoiceFilterBalance] = 64;
    r[VoiceDistInputGain] = 32;
    r[VoiceEnv1SustainLevel] = 127;  // held envelope
    r[VoiceEnv1SustainTime] = 64;
    r[VoiceEnv1Release] = 40;
    r[VoiceEnv1Amplify] = 127;
    r[kVoiceParams + ChannelVolume] = 30;
    r[kVoiceParams + ChannelChorusAmount] = 64;
    r[kVoiceParams + ChannelChorusFeedback] = 64;
    r[kPatchPolyphonyByte] = polyphony;
    return r;
}

// A full patch: three detuned saws, a state-variable low-pass serial into a
// ladder low-pass, envelope 2 on the first cutoff, LFO 1 as vibrato on all
// three oscillators, chorus and a reverb send.
std::vector<uint8_t> richPatch() {
    std::vector<uint8_t> r = sawPatch(16);
    for (int o : {VoiceOsc1Mode, VoiceOsc2Mode, VoiceOsc3Mode}) {
        r[o + OscParamMode] = OscTriSaw;
        r[o + OscParamTranspose] = 64;
        r[o + OscParamColour] = 10;
        r[o + OscParamLevel] = 70;
    }
    r[VoiceOsc1Detune] = 60;
    r[VoiceOsc2Detune] = 68;
    r[VoiceOsc3Transpose] = 52;  // an octave below
    r[VoiceFilter1Mode] = FilterLow;
    r[VoiceFilter1Cutoff] = 80;
    r[VoiceFilter1Resonance] = 50;
    r[VoiceFilter2Mode] = FilterLadderLow;
    r[VoiceFilter2Cutoff] = 100;
    r[VoiceFilter2Resonance] = 40;
    r[VoiceFilterRouting] = RoutingSerial;
    r[VoiceEnv2Attack] = 10;
    r[VoiceEnv2Decay] = 60;
    r[VoiceEnv2SustainLevel] = 60;
    r[VoiceEnv2SustainTime] = 64;
    r[VoiceEnv2Release] = 40;
    r[VoiceEnv2Amplify] = 100;
    r[VoiceLfo1Mode] = LfoSine;
    r[VoiceLfo1Rate] = 70;
    r[VoiceLfo1Polarity] = LfoBipolar;
    r[VoiceLfo1Amplify] = 127;
    r[kVoiceParams + ChannelReverbSend] = 40;
    r[kVoiceParams + ChannelChorusAmount] = 90;
    r[kVoiceParams + ChannelChorusFeedback] = 70;
    r[kVoiceParams + ChannelChorusLeftTime] = 20;
    r[kVoiceParams + ChannelChorusRightTime] = 30;
    r[kVoiceParams + ChannelChorusModRate] = 40;
    r[kVoiceParams + ChannelChorusModDepth] = 60;
    r[kVoiceParams + ChannelChorusModPhase] = 32;
    // Modulation: envelope 2 on cutoff 1, LFO 1 on the three oscillator pitches.
    const uint8_t mods[][3] = {{ModEnv2, 90, VoiceFilter1Cutoff},
                               {ModLfo1, 66, VoiceOsc1Transpose},
                               {ModLfo1, 66, VoiceOsc2Transpose},
                               {ModLfo1, 66, VoiceOsc3Transpose}};
    r[kPatchModCountByte] = 4;
    for (const auto& m : mods) r.insert(r.end(), m, m + 3);
    return r;
}

// The full patch with the voice's overdrive after its filters: the heavy
// voice (3 saws, SVF, ladder, overdrive, chorus).
std::vector<uint8_t> heavyPatch() {
    std::vector<uint8_t> r = richPatch();
    r[VoiceDistMode] = DistOverdrive;
    r[VoiceDistInputGain] = 48;
    r[VoiceDistParam1] = 64;
    r[VoiceDistParam2] = 64;
    return r;
}

// A saw, a sine and an FM oscillator phase-modulated by both, through a
// state-variable low-pass and the voice's overdrive.
std::vector<uint8_t> fmPatch() {
    std::vector<uint8_t> r = sawPatch(16);
    r[VoiceOsc2Mode] = OscSine;
    r[VoiceOsc2Transpose] = 76;  // an octave up
    r[VoiceOsc2Detune] = 64;
    r[VoiceOsc2Level] = 60;
    r[VoiceOsc3Mode] = OscFm;
    r[VoiceOsc3Transpose] = 64;
    r[VoiceOsc3Detune] = 66;
    r[VoiceOsc3Level] = 90;
    r[VoiceDistMode] = DistOverdrive;
    r[VoiceDistInputGain] = 48;
    r[VoiceDistParam1] = 64;
    r[VoiceDistParam2] = 64;
    return r;
}

// Global parameters with the global delay off and the master cuts open.
std::vector<uint8_t> dryGlobals() {
    std::vector<uint8_t> g(GlobalParamCount, 0);
    g[GlobalDelayAmount] = 64;
    g[GlobalMasterHighCut] = 127;
    return g;
}

// The song's own reverb on them.
std::vector<uint8_t> reverbGlobals() {
    std::vector<uint8_t> g = dryGlobals();
    g[GlobalReverbDecay] = 42;
    g[GlobalReverbBrightness] = 112;
    g[GlobalReverbLowCut] = 32;
    g[GlobalReverbInputGain] = 63;
    return g;
}

struct Voices {
    std::unique_ptr<SynthEngine> e = std::make_unique<SynthEngine>();
    std::vector<uint8_t> map;
    std::vector<uint8_t> globals;
    // count saw voices over all 16 channels, one engine-wide patch.
    explicit Voices(int count) : map(patchMapBuild({sawPatch(64)})), globals(dryGlobals()) {
        start();
        for (int v = 0; v < count; ++v) note(v % 16, 36 + v);
    }
    // 16 held notes on each of `channels` channels of one patch (the full
    // one by default).
    Voices(int channels, bool, const std::vector<uint8_t>& patch = richPatch())
        : map(patchMapBuild({patch})), globals(reverbGlobals()) {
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

// The same 64 voices with the overdrive: the heavy voice.
void BM_SixtyFourHeavyVoices(benchmark::State& state) {
    Voices v(4, true, heavyPatch());
    runVoices(state, v);
}

// 64 FM voices: saw, sine, FM, SVF, overdrive.
void BM_SixtyFourFmVoices(benchmark::State& state) {
    Voices v(4, true, fmPatch());
    runVoices(state, v);
}

// The built-in song from its start, rendered through the player to its end.
void BM_EmbeddedSong(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        int32_t ranAt = 0;
        seconds += benchRenderEmbeddedSong(-1, ranAt);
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
    float p[kChannelParams] = {};
    p[ChannelVolume] = 100;
    p[ChannelAuxASend] = 40;
    p[ChannelReverbSend] = 40;
    p[ChannelDelaySend] = 30;
    p[ChannelBassBoost] = 64;
    p[ChannelDistMode] = DistOverdrive;
    p[ChannelDistInputGain] = 40;
    p[ChannelDistParam1] = 64;
    p[ChannelDistParam2] = 64;
    p[ChannelChorusAmount] = 90;
    p[ChannelChorusFeedback] = 64;
    p[ChannelChorusLeftTime] = 10;
    p[ChannelChorusRightTime] = 12;
    p[ChannelChorusModRate] = 40;
    p[ChannelChorusModDepth] = 30;
    p[ChannelChorusModPhase] = 64;
    p[ChannelCompMode] = 2;  // RMS
    p[ChannelCompAutoGain] = 1;
    p[ChannelCompLookAhead] = 4;
    p[ChannelCompThreshold] = 60;
    p[ChannelCompRatio] = 64;
    p[ChannelCompAttack] = 20;
    p[ChannelCompRelease] = 40;
    p[ChannelCompOutputGain] = 64;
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
BENCHMARK(BM_SixtyFourHeavyVoices);
BENCHMARK(BM_SixtyFourFmVoices);
BENCHMARK(BM_EmbeddedSong)->Unit(benchmark::kMillisecond);
