// Units held to their stable ranges, and the last line of defence against
// a unit that runs away anyway.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/midi.h"
#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"
#include "engine/units/osc.h"
#include "support/fixtures.h"

namespace {

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

size_t nonFinite(const std::vector<float>& x) {
    size_t n = 0;
    for (float v : x) n += !std::isfinite(v);
    return n;
}

// Three squares at full level into the ladder low-pass at cutoff 127 and
// resonance 127: the loud input drives the limiter's cubic past its peak
// and on until the ladder runs away.
std::vector<uint8_t> squaresIntoLadder() {
    auto p = fixtureTonePatch(2, 64);
    p[VoiceOsc2Mode] = 2, p[VoiceOsc2Colour] = 64, p[VoiceOsc2Level] = 127;
    p[VoiceOsc3Mode] = 2, p[VoiceOsc3Colour] = 64, p[VoiceOsc3Level] = 127;
    p[VoiceFilter1Mode] = 6, p[VoiceFilter1Cutoff] = 127, p[VoiceFilter1Resonance] = 127;
    return p;
}

// Three saws through a resonant state-variable low-pass (cutoff 57,
// resonance 112) in series with the ladder low-pass at cutoff 127 and
// resonance 64, played low (note 23): the first filter's peaks drive the
// ladder's limiter past its turning point, until it runs away.
std::vector<uint8_t> resonanceIntoLadder() {
    auto p = fixtureTonePatch(1, 64);
    p[VoiceOsc2Mode] = 1, p[VoiceOsc2Colour] = 64, p[VoiceOsc2Level] = 127;
    p[VoiceOsc3Mode] = 1, p[VoiceOsc3Colour] = 64, p[VoiceOsc3Level] = 127;
    p[VoiceFilter1Mode] = 1, p[VoiceFilter1Cutoff] = 57, p[VoiceFilter1Resonance] = 112;
    p[VoiceFilter2Mode] = 6, p[VoiceFilter2Cutoff] = 127, p[VoiceFilter2Resonance] = 64;
    p[VoiceFilterRouting] = 1;  // serial
    return p;
}

SongData oneNote(const std::vector<uint8_t>& patch, uint8_t note, uint32_t ticks) {
    SongData s = fixtureToneSong(1, note, ticks);
    s.patchMap = patchMapBuild({patch});
    return s;
}

}  // namespace

// Both were NaN within milliseconds and stayed NaN after the note ended.
TEST(Runaway, LadderPatchesRenderFiniteAndSound) {
    struct Case {
        const char* name;
        std::vector<uint8_t> patch;
        uint8_t note;
    } cases[] = {{"squares into ladder", squaresIntoLadder(), 60},
                 {"resonance into ladder", resonanceIntoLadder(), 23}};
    for (const Case& c : cases) {
        // The note lasts 345 ticks (about 1 s); 3 s are rendered.
        const auto out = renderFloatSamples(songBuild(oneNote(c.patch, c.note, 345)), 44100, 3.0);
        ASSERT_EQ(out.size(), 2u * 3 * 44100) << c.name;
        EXPECT_EQ(nonFinite(out), 0u) << c.name;
        // Loud while the note sounds (not silenced by the last line of
        // defence) but no louder than full scale (the runaway held, not
        // breaking out again and again), and gone once it has been released.
        EXPECT_GT(rms(out, 2 * 4410, 2 * 44100), 0.01) << c.name;
        EXPECT_LT(rms(out, 2 * 4410, 2 * 44100), 1.0) << c.name;
        EXPECT_LT(rms(out, 2 * 2 * 44100, out.size()), 1e-3) << c.name;
    }
}

namespace {

// An engine playing a saw on channel 1 and a pulse on channel 2 through
// their strips, with the reverb and global delay of the song block on.
struct Playing {
    std::unique_ptr<SynthEngine> e = std::make_unique<SynthEngine>();
    std::vector<uint8_t> map;
    std::vector<uint8_t> globals = {0x2A, 0x70, 0x20, 0x3F, 0x64, 0x50, 0x3E, 0x42, 0x00, 0x00, 0x40, 0x00,
                                    0x79, 0x00, 0x00, 0x01, 0x02, 0x5A, 0x20, 0x12, 0x40, 0x54, 0x00};
    Playing() {
        auto a = fixtureTonePatch(1, 20), b = fixtureTonePatch(2, 50);
        a[kVoiceParams + ChannelReverbSend] = b[kVoiceParams + ChannelReverbSend] = 100;
        a[kVoiceParams + ChannelDelaySend] = 80;
        b[kVoiceParams + ChannelCompMode] = 1;  // channel 2: peak compressor
        map = patchMapBuild({a, b});
        engineInit(e.get(), map.data(), static_cast<uint32_t>(map.size()), 44100);
        engineSetGlobals(e.get(), globals.data());
        send({0xC1, 0x01, 0x90, 0x3C, 0x64, 0x91, 0x43, 0x64});
    }
    void send(std::vector<uint8_t> bytes) {
        bytes.push_back(0xFD);
        engineProcessMidi(e.get(), bytes.data());
    }
    std::vector<float> render(uint32_t n) {
        std::vector<float> out(2 * static_cast<size_t>(n));
        engineRender(e.get(), out.data(), n, nullptr, 0);
        return out;
    }
    int voices() {
        int32_t counts[17];
        engineGetVoiceCounts(e.get(), counts);
        return counts[16];
    }
};

int voiceOf(const SynthEngine* e, int ch) {
    for (int v = 0; v < kVoices; ++v)
        if (e->voiceChannel[v] == ch) return v;
    return -1;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(Runaway, VoiceThatTurnsNonFiniteIsSilencedAndFreed) {
    Playing p;
    p.render(1000);
    ASSERT_EQ(p.voices(), 2);
    const int v = voiceOf(p.e.get(), 0);
    ASSERT_GE(v, 0);
    p.e->voices[v].dc.outLeft = kNaN;  // a state gone bad
    const auto out = p.render(4410);
    EXPECT_EQ(nonFinite(out), 0u);
    EXPECT_EQ(p.e->voiceChannel[v], -1);
    EXPECT_EQ(p.voices(), 1);
    EXPECT_EQ(p.e->runaways, 1u);
    EXPECT_GT(rms(out, 2000, out.size()), 0.01);  // the other voice plays on
    // The freed voice starts clean for the next note.
    p.send({0x90, 0x40, 0x64});
    EXPECT_EQ(nonFinite(p.render(4410)), 0u);
    EXPECT_EQ(p.voices(), 2);
}

TEST(Runaway, UnitsThatTurnNonFiniteAreCleared) {
    struct Case {
        const char* name;
        void (*spoil)(SynthEngine*);
        bool (*cleared)(const SynthEngine*);
    } cases[] = {
        {"channel compressor", [](SynthEngine* e) { e->channels[1].comp.peakLeft = kInf; },
         [](const SynthEngine* e) { return std::isfinite(e->channels[1].comp.peakLeft); }},
        {"channel DC blocker", [](SynthEngine* e) { e->channels[0].inputDc.outRight = kNaN; },
         [](const SynthEngine* e) { return std::isfinite(e->channels[0].inputDc.outRight); }},
        {"reverb comb", [](SynthEngine* e) { e->reverb.combState[2] = kNaN; },
         [](const SynthEngine* e) { return std::isfinite(e->reverb.combState[2]); }},
        {"global delay line",
         [](SynthEngine* e) {
             for (float& x : e->globalDelayLine[0]) x = kInf;
         },
         [](const SynthEngine* e) {
             for (float x : e->globalDelayLine[0])
                 if (!std::isfinite(x)) return false;
             return true;
         }},
        {"master compressor", [](SynthEngine* e) { e->masterComp.mode = 0, e->masterComp.gainLeft = kNaN; },
         [](const SynthEngine* e) { return std::isfinite(e->masterComp.gainLeft); }},
    };
    for (const Case& c : cases) {
        Playing p;
        p.render(2000);
        EXPECT_EQ(p.e->runaways, 0u) << c.name;
        c.spoil(p.e.get());
        const auto out = p.render(2 * 4410);
        EXPECT_EQ(nonFinite(out), 0u) << c.name;
        EXPECT_TRUE(c.cleared(p.e.get())) << c.name;
        // Sound comes back within a few frames, and the voices keep playing.
        EXPECT_GT(rms(out, out.size() / 2, out.size()), 0.01) << c.name;
        EXPECT_EQ(p.voices(), 2) << c.name;
    }
}

TEST(Runaway, SpeechFiltersThatTurnNonFiniteAreCleared) {
    Playing p;
    p.send({0xCF, 0x00, 0x9F, 0x3C, 0x64});  // channel 16 sounds through the speech filters
    p.render(2000);
    p.e->speech.resonators[3].y1 = kInf;
    const auto out = p.render(4410);
    EXPECT_EQ(nonFinite(out), 0u);
    for (int k = 0; k < kSpeechResonators; ++k) EXPECT_TRUE(std::isfinite(p.e->speech.resonators[k].y1)) << k;
}

// A limit of 0 on a channel without voices leaves no voice to take.
TEST(Runaway, NoVoiceToChooseIsReportedNotUsed) {
    Playing p;
    EXPECT_EQ(midiChooseVoice(p.e.get(), 5, 0), -1);
    EXPECT_GE(midiChooseVoice(p.e.get(), 5, 1), 0);
}

// Rate-scaled coefficients stay inside the range the 44100 Hz design uses.
TEST(Runaway, LowRatesHoldRateScaledCoefficients) {
    for (int32_t rate : {8000, 22050, 32000}) {
        Playing p;
        engineInit(p.e.get(), p.map.data(), static_cast<uint32_t>(p.map.size()), rate);
        engineSetGlobals(p.e.get(), p.globals.data());
        EXPECT_LE(p.e->reverb.damping, 1.0f) << rate;
        VoiceFilter f{};
        const float top[3] = {1.0f, 128.0f, 100.0f};
        filterSet(f, top);
        EXPECT_EQ(f.cutoff, 1.0f) << rate;
        const float low[3] = {1.0f, 0.0f, 100.0f};
        filterSet(f, low);
        EXPECT_FLOAT_EQ(f.cutoff, 0.0009765625f * 44100.0f / static_cast<float>(rate)) << rate;
        const float ladder[3] = {6.0f, 128.0f, 127.0f};
        filterSet(f, ladder);
        EXPECT_FLOAT_EQ(f.stageGain, 0.4f) << rate;
        // The noise filter at the top of its 44100 Hz range.
        Oscillator o{};
        o.note = 60.0f;
        const float noise[OscParamCount] = {static_cast<float>(OscNoise), 0.0f, 128.0f, 128.0f, 64.0f, 128.0f};
        oscSet(o, noise);
        EXPECT_EQ(o.noiseCutoff, kNoiseCutoffTop) << rate;
    }
}

// At 44100 Hz and above no hold touches a value that bytes 0..127 reach
// (modulation takes a voice parameter up to 128): each coefficient is the
// arithmetic as written, without its hold.
TEST(Runaway, HoldsLeaveEveryReachableValueFromTheUsualRatesUp) {
    FpModeGuard fp;
    for (int32_t rate : {44100, 48000, 96000}) {
        auto e = std::make_unique<SynthEngine>();
        const std::vector<uint8_t> map = patchMapBuild({fixtureTonePatch(1, 0)});
        // The engine's own seeds: a render earlier in this process leaves
        // its seed sequence, gone with its stack frame, as the source.
        engineSetSeedSource(nullptr, nullptr);
        engineInit(e.get(), map.data(), static_cast<uint32_t>(map.size()), rate);
        const float scale = gRate.rateScale;
        const double scaleWide = scale;
        for (int v = 0; v <= 128; ++v) {
            const float x = static_cast<float>(v);
            // The voice and distortion filters: cutoff, and the
            // state-variable damping.
            VoiceFilter f{};
            const float filter[FilterParamCount] = {1.0f, x, x};
            filterSet(f, filter);
            EXPECT_EQ(f.cutoff, CalcFreq(x * kParamScale) * scale) << rate << " Hz, cutoff " << v;
            EXPECT_EQ(f.damping, 1.0f - x * kParamScale) << rate << " Hz, resonance " << v;
            // The noise filter, at every transpose and detune.
            for (int detune = 0; detune <= 128; ++detune) {
                Oscillator o{};
                o.note = 60.0f;
                const float osc[OscParamCount] = {static_cast<float>(OscNoise), 0.0f,  x,
                                                  static_cast<float>(detune),   64.0f, 128.0f};
                oscSet(o, osc);
                const float t = (x - 64.0f) + (static_cast<float>(detune) - 64.0f) * kParamScale;
                ASSERT_EQ(o.noiseCutoff, scale * CalcFreq((t + 64.0f) * kParamScale))
                    << rate << " Hz, transpose " << v << ", detune " << detune;
            }
            if (v == 128) continue;  // the global bytes are not modulated
            // The reverb's damping and low cut.
            const double w = v * 0.0078125;
            Reverb r{};
            const float reverb[ReverbParamCount] = {63.0f, x, x, 0.0f};
            reverbSet(r, reverb);
            EXPECT_EQ(r.damping, static_cast<float>(w * scaleWide)) << rate << " Hz, brightness " << v;
            EXPECT_EQ(r.lowCut, static_cast<float>(w * w * w * w * scaleWide)) << rate << " Hz, low cut " << v;
            // The master cuts, not scaled by the rate.
            std::vector<uint8_t> globals(GlobalParamCount, 0);
            globals[GlobalMasterLowCut] = globals[GlobalMasterHighCut] = static_cast<uint8_t>(v);
            engineSetGlobals(e.get(), globals.data());
            const double cut = (v + 1.0) * 0.0078125;
            EXPECT_EQ(e->cut.lowCoefficient, static_cast<float>(cut * cut)) << rate << " Hz, low cut " << v;
            EXPECT_EQ(e->cut.highCoefficient, static_cast<float>(cut * cut)) << rate << " Hz, high cut " << v;
        }
    }
}
