#include "engine/voice.h"

#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/lanes/lanes.h"
#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/math/rate.h"

namespace {

void voiceUnitsInit(SynthVoice& v) {
    for (int i = 0; i < 3; ++i) oscInit(v.osc[i], i);
    envInit(v.env[0]);
    envInit(v.env[1]);
    filterInit(v.filter[0]);
    filterInit(v.filter[1]);
}

}  // namespace

void voiceInit(SynthVoice& v, uint32_t lfoSeed1, uint32_t lfoSeed2) {
    voiceUnitsInit(v);
    lfoInit(v.lfo[0], lfoSeed1);
    lfoInit(v.lfo[1], lfoSeed2);
    distInit(v.dist);
    dcInit(v.dc);
}

void voiceInitSeeded(SynthVoice& v) {
    // Two statements: argument evaluation order is unspecified.
    const uint32_t seed1 = engineNextSeed();
    const uint32_t seed2 = engineNextSeed();
    voiceInit(v, seed1, seed2);
}

void voiceSet(SynthVoice& v, const float* p) { voiceUpdate(v, p, nullptr); }

void voiceUpdate(SynthVoice& v, const float* p, const float* previous) {
    v.transpose = p[VoiceTranspose] - 64.0f;
    const float note = static_cast<float>(v.note) + v.transpose;
    for (Oscillator& o : v.osc) o.note = note;
    v.filterRouting = roundToInt(p[VoiceFilterRouting]);
    v.keySyncMode = roundToInt(p[VoiceKeySyncMode]);

    // Constant-power pan: left sqrt(1 - p), right sqrt(p), p = pan / 128.
    // Panning is held to 0..128 so that a stray byte cannot make a NaN.
    float pan = p[VoicePanning] * kParamScale;
    if (!(pan > 0.0f)) pan = 0.0f;
    if (pan > 1.0f) pan = 1.0f;
    v.leftGain = std::sqrt(1.0f - pan);
    v.rightGain = std::sqrt(pan);

    // Filter balance: above the centre filter 1 fades out, below it filter 2.
    const float x = (p[VoiceFilterBalance] - 64.0f) / 64.0f;
    if (roundToInt(p[VoiceFilterBalance] - 64.0f) >= 0) {
        v.filter1Gain = 1.0f - x;
        v.filter2Gain = 1.0f;
    } else {
        v.filter1Gain = 1.0f;
        v.filter2Gain = 1.0f + x;
    }

    // The units' set functions are pure: a unit whose slots are bit for bit
    // those it was last set from (for the same note) would store the same
    // values again. The oscillators' pitch also follows the voice transpose.
    const auto changed = [&](int first, int count) {
        return previous == nullptr || std::memcmp(p + first, previous + first, sizeof(float) * count) != 0;
    };
    const bool transposed = changed(VoiceTranspose, 1);
    if (transposed || changed(VoiceOsc1Mode, OscParamCount)) oscSet(v.osc[0], p + VoiceOsc1Mode);
    if (transposed || changed(VoiceOsc2Mode, OscParamCount)) oscSet(v.osc[1], p + VoiceOsc2Mode);
    if (transposed || changed(VoiceOsc3Mode, OscParamCount)) oscSet(v.osc[2], p + VoiceOsc3Mode);
    if (changed(VoiceEnv1Attack, EnvParamCount)) envSet(v.env[0], p + VoiceEnv1Attack);
    if (changed(VoiceEnv2Attack, EnvParamCount)) envSet(v.env[1], p + VoiceEnv2Attack);
    if (changed(VoiceFilter1Mode, FilterParamCount)) filterSet(v.filter[0], p + VoiceFilter1Mode);
    if (changed(VoiceFilter2Mode, FilterParamCount)) filterSet(v.filter[1], p + VoiceFilter2Mode);
    if (changed(VoiceLfo1Mode, LfoParamCount)) lfoSet(v.lfo[0], p + VoiceLfo1Mode);
    if (changed(VoiceLfo2Mode, LfoParamCount)) lfoSet(v.lfo[1], p + VoiceLfo2Mode);
    if (changed(VoiceDistMode, DistParamCount)) distSet(v.dist, p + VoiceDistMode);
}

void voiceNoteStart(SynthVoice& v, int32_t note, int32_t velocity) {
    v.note = note;
    const float pitch = static_cast<float>(note) + v.transpose;
    for (Oscillator& o : v.osc) o.note = pitch;
    v.velocity = static_cast<float>(velocity);
    v.gate = 1;
    // The attack starts from the envelope's current level, so a stolen voice
    // that still sounds rises from where it was.
    v.env[0].state = EnvAttack;
    v.env[1].state = EnvAttack;
    if (v.keySyncMode == KeySyncRestart) {
        // Full restart: phases, envelope levels and volume from zero, units fresh.
        for (Oscillator& o : v.osc) o.phase = 0;
        v.env[0].level = 0.0f;
        v.env[1].level = 0.0f;
        v.volume = 0.0f;
        for (int i = 0; i < 3; ++i) oscInit(v.osc[i], i);
        filterInit(v.filter[0]);
        filterInit(v.filter[1]);
        distInit(v.dist);
    } else if (v.keySyncMode != KeySyncNone) {
        for (Oscillator& o : v.osc) o.phase = 0;
    }
    for (Oscillator& o : v.osc) oscUpdatePitch(o);
    lfoKeySync(v.lfo[0]);
    lfoKeySync(v.lfo[1]);
    dcInit(v.dc);
}

void voiceRelease(SynthVoice& v) { v.gate = 0; }

void voiceTick(SynthVoice& v) {
    envTick(v.env[0], v.gate);
    envTick(v.env[1], v.gate);
    lfoTick(v.lfo[0]);
    lfoTick(v.lfo[1]);
    // Over the coming frame the volume moves in a straight line to
    // envelope 1's output / 128, which it reaches at the frame's end.
    v.volumeStep = (v.env[0].out * kParamScale - v.volume) * gRate.invFrameSize;
}

namespace {

void voiceFilters(SynthVoice& v, float* first, float* second, int n) {
    switch (v.filterRouting) {
    case RoutingSingle: filterRender(v.filter[0], first, first, n); break;
    case RoutingParallel: {
        filterRender(v.filter[1], first, second, n);
        filterRender(v.filter[0], first, first, n);
        voiceCombineFilters(v, first, second, n);
        break;
    }
    default:
        filterRender(v.filter[0], first, first, n);
        filterRender(v.filter[1], first, first, n);
        break;
    }
}

}  // namespace

void voiceRenderSources(SynthVoice& v, float* mono, int n, const float* auxA, const float* auxB,
                        const Oscillator* ahead, const float* aheadValues) {
    for (int i = 0; i < n; ++i) mono[i] = 0.0f;
    for (Oscillator& o : v.osc) {
        if (&o == ahead) oscAddNoiseValues(o, mono, aheadValues, n);
        else oscRender(o, mono, n, auxA, auxB);
    }
}

bool voiceReadsAux(const SynthVoice& v) {
    for (const Oscillator& o : v.osc) {
        if ((o.mode & 7) >= OscAuxA) return true;
    }
    return false;
}

void voiceCombineFilters(const SynthVoice& v, float* first, const float* second, int n) {
    const float g1 = v.filter1Gain, g2 = v.filter2Gain;
    for (int i = 0; i < n; ++i) first[i] = first[i] * g1 + second[i] * g2;
}

bool voiceFrameFinite(SynthVoice& v, const float* mono, int n) {
    if (samplesFinite(mono, n)) return true;
    voiceSilence(v);
    return false;
}

void voiceSilence(SynthVoice& v) {
    // A unit ran away: the voice adds nothing and starts clean if reused.
    voiceUnitsInit(v);
    distInit(v.dist);
    dcInit(v.dc);
}

bool voiceDistIsFilter(const SynthVoice& v) { return v.dist.mode >= DistLow && v.dist.mode < DistModeCount; }

// Mode values outside the table pass the signal, as DistOff does.
bool voiceDistIsOff(const SynthVoice& v) {
    return v.dist.mode == DistOff || v.dist.mode < 0 || v.dist.mode >= DistModeCount;
}

namespace {

// The whole mix of one voice alone: y = mono x volume, the volume stepping
// after each sample, then the pan gains and the bias on each side.
void voiceMixRamp(SynthVoice& v, const float* mono, float* channel, int n) {
    float volume = v.volume;
    const float step = v.volumeStep, left = v.leftGain, right = v.rightGain;
    for (int i = 0; i < n; ++i) {
        const float y = mono[i] * volume;
        channel[2 * i] += y * left + kDenormalBias;
        channel[2 * i + 1] += y * right + kDenormalBias;
        volume += step;
    }
    v.volume = volume;
}

}  // namespace

void voiceMix(const SynthVoice& v, const float* scaled, float* channel, int n) {
    // Each sample stands alone once the ramp is applied, so four go at a
    // time: the same products and sums, in the same order per sample.
    const float left = v.leftGain, right = v.rightGain;
    int i = 0;
    using F = Lanes<4>::F;
    for (; i + 4 <= n; i += 4) {
        const F y = lanesLoad<F>(scaled + i);
        const F yl = y * left + kDenormalBias;
        const F yr = y * right + kDenormalBias;
        float* c = channel + 2 * i;
        lanesStore(c, lanesLoad<F>(c) + __builtin_shufflevector(yl, yr, 0, 4, 1, 5));
        lanesStore(c + 4, lanesLoad<F>(c + 4) + __builtin_shufflevector(yl, yr, 2, 6, 3, 7));
    }
    for (; i < n; ++i) {
        channel[2 * i] += scaled[i] * left + kDenormalBias;
        channel[2 * i + 1] += scaled[i] * right + kDenormalBias;
    }
}

bool voiceRender(SynthVoice& v, const VoiceBuffers& b, int n) {
    float* first = b.voice;
    float* second = b.voice + kMaxFrameSize;
    voiceRenderSources(v, first, n, b.auxA, b.auxB);
    voiceFilters(v, first, second, n);
    distRenderMono(v.dist, first, first, n);
    dcRenderMono(v.dc, first, first, n);
    if (!voiceFrameFinite(v, first, n)) return false;
    voiceMixRamp(v, first, b.channel, n);
    return true;
}
