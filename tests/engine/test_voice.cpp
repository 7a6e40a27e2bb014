/*
 * Drives a single voice through setup, note start, control step and frame render, then checks its
 * samples and its internal state. A rig holds the voice, its parameters as floats and the buffers
 * it renders into. Tests edit the parameters, which reach the voice only at the next set, so both
 * starting a note and rendering a frame call it first. Expected samples include a small constant
 * offset, which has to be subtracted before levels are compared.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine/math/fpmode.h"
#include "engine/voice.h"
#include "support/fixtures.h"

namespace {

// 2^-18, the offset found once in each rendered channel sample, even with the oscillator off.
constexpr float kBias = 3.814697265625e-6f;

// Widens the first kVoiceParams bytes to floats and ignores the rest, so the patch must hold at
// least that many.
std::array<float, kVoiceParams> params(const std::vector<uint8_t>& patch) {
    std::array<float, kVoiceParams> p{};
    for (int k = 0; k < kVoiceParams; ++k) p[k] = patch[k];
    return p;
}

// The guard is the first member, so the floating-point mode is in force before the voice is
// initialised and until the other members are gone. Both aux buses share one buffer, which frame()
// doesn't clear.
struct VoiceRig {
    FpModeGuard mode;
    SynthVoice v{};
    std::array<float, 2 * kMaxFrameSize> voiceBuf{};
    std::array<float, 2 * kMaxFrameSize> channel{};
    std::array<float, 2 * kMaxFrameSize> aux{};
    std::array<float, kVoiceParams> p;
    explicit VoiceRig(const std::vector<uint8_t>& patch = fixtureTonePatch(3)) : p(params(patch)) {
        rateConstantsCompute(gRate, 44100);
        voiceInit(v, 1, 2);
    }
    void set() { voiceSet(v, p.data()); }
    void start(int note) {
        set();
        voiceNoteStart(v, note, 100);
    }
    // One control step and one frame, into a cleared channel buffer.
    void frame() {
        set();
        voiceTick(v);
        channel.fill(0.0f);
        voiceRender(v, {voiceBuf.data(), channel.data(), aux.data(), aux.data()}, 128);
    }
};

}  // namespace

TEST(Voice, TransposeReachesAllThreeOscillators) {
    VoiceRig r;
    r.start(60);
    for (const Oscillator& o : r.v.osc) EXPECT_EQ(o.note, 60.0f);
    // 64 is no transpose, so 76 adds 12 semitones: 60 + 12 = 72.
    r.p[VoiceTranspose] = 76;
    r.start(60);
    for (const Oscillator& o : r.v.osc) EXPECT_EQ(o.note, 72.0f);
}

TEST(Voice, FirstFrameRampsTheVolumeFromZero) {
    VoiceRig ramp, steady;
    for (VoiceRig* r : {&ramp, &steady}) {
        r->p[VoiceEnv1SustainLevel] = 128;  // sustain level and amplify at 128: envelope output 128
        r->p[VoiceEnv1Amplify] = 128;
        r->start(60);
    }
    steady.v.volume = 1.0f;  // already at full volume: no ramp
    ramp.frame();
    steady.set();
    // Replaces the control step here: with a step of 0 the volume stays at 1 for the whole frame,
    // giving the reference for the ramp.
    steady.v.volumeStep = 0.0f;
    steady.channel.fill(0.0f);
    voiceRender(steady.v, {steady.voiceBuf.data(), steady.channel.data(), steady.aux.data(), steady.aux.data()}, 128);
    EXPECT_EQ(ramp.v.volumeStep, 1.0f / 128.0f);
    for (int i = 1; i < 128; ++i) {
        const float full = steady.channel[2 * i] - kBias;
        // Near a zero crossing the quotient would be mostly rounding error. Elsewhere it is the
        // ramp itself, for example 64 / 128 = 0.5 at sample 64.
        if (std::fabs(full) < 1e-3f) continue;
        EXPECT_NEAR((ramp.channel[2 * i] - kBias) / full, i / 128.0f, 1e-4f) << i;
    }
    EXPECT_EQ(ramp.channel[0], kBias);  // sample 0 is multiplied by 0
    EXPECT_EQ(ramp.v.volume, 1.0f);
}

TEST(Voice, PanAndTheBias) {
    VoiceRig hard;
    hard.p[VoicePanning] = 0;  // all left
    hard.start(60);
    hard.frame();
    hard.frame();
    EXPECT_EQ(hard.v.leftGain, 1.0f);
    EXPECT_EQ(hard.v.rightGain, 0.0f);
    float left = 0;
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(hard.channel[2 * i + 1], kBias) << i;
        left = std::fmax(left, std::fabs(hard.channel[2 * i]));
    }
    EXPECT_GT(left, 0.1f);

    VoiceRig centre;
    centre.start(60);
    // Equal power: each gain is the square root of 1/2, so their squares add up to 1. No frame has
    // run yet, so starting the note already sets the gains.
    EXPECT_EQ(centre.v.leftGain, 0.70710677f);
    EXPECT_EQ(centre.v.rightGain, 0.70710677f);

    VoiceRig silent(fixtureTonePatch(0));  // oscillator off: only the bias
    silent.start(60);
    silent.frame();
    for (int i = 0; i < 256; ++i) EXPECT_EQ(silent.channel[i], kBias) << i;
}

TEST(Voice, FilterRoutings) {
    // Filter 2 a low-pass at cutoff 0: heard only when the routing uses it.
    auto patch = fixtureTonePatch(1, 30);
    patch[VoiceFilter2Mode] = 1;
    patch[VoiceFilter2Cutoff] = 0;
    // Each call builds a fresh rig, so equal settings give exactly equal samples and the results
    // can be compared with ==.
    auto render = [&](uint8_t routing, uint8_t filter2Mode) {
        auto p = patch;
        p[VoiceFilterRouting] = routing;
        p[VoiceFilter2Mode] = filter2Mode;
        VoiceRig r(p);
        r.v.volume = 1.0f;
        r.start(60);
        r.frame();
        return r.channel;
    };
    const auto plain = render(0, 0);
    EXPECT_EQ(render(0, 1), plain);  // routing 0 ignores filter 2
    EXPECT_EQ(render(1, 0), plain);  // serial through a bypassed filter 2
    EXPECT_NE(render(1, 1), plain);  // serial through the low-pass
    const auto both = render(2, 0);  // parallel, balance 64: both at full gain
    // The offset is added once, not once per branch, so it comes off both sides before doubling.
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(both[2 * i] - kBias, 2 * (plain[2 * i] - kBias), 1e-6f) << i;
}

// The second start takes over a voice that is still sounding. Mode 0 keeps phase and envelope
// level, mode 1 resets only the oscillator phase, and mode 2 also zeroes the level and volume.
TEST(Voice, KeySyncModesOnAStolenVoice) {
    for (int mode : {0, 1, 2}) {
        auto patch = fixtureTonePatch(1, 30);
        patch[VoiceKeySyncMode] = static_cast<uint8_t>(mode);
        patch[VoiceLfo1Mode] = 0;  // LFO 1 saw with its own key sync off
        VoiceRig r(patch);
        r.start(60);
        r.frame();
        r.frame();
        const uint32_t phase = r.v.osc[0].phase;
        const float level = r.v.env[0].level;
        const uint32_t lfoPhase = r.v.lfo[0].phase;
        // Were these already zero, a reset could not be told from a value carried over.
        ASSERT_NE(phase, 0u);
        ASSERT_GT(level, 0.0f);
        r.start(62);
        EXPECT_EQ(r.v.osc[0].phase, mode == 0 ? phase : 0u) << mode;
        EXPECT_EQ(r.v.env[0].level, mode == 2 ? 0.0f : level) << mode;
        if (mode == 2) {
            EXPECT_EQ(r.v.volume, 0.0f);
        } else {
            EXPECT_GT(r.v.volume, 0.0f) << mode;  // the volume carries over
        }
        EXPECT_EQ(r.v.env[0].state, EnvAttack);
        EXPECT_EQ(r.v.lfo[0].phase, lfoPhase) << mode;  // an LFO without key sync runs on
    }
}
