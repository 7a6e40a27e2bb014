#include "engine/channel.h"

#include "engine/units/dsp.h"
#include "engine/units/fpmode.h"

namespace {

// The strip's fixed headroom factor, single-precision 0.6 (0.60000002).
constexpr float kHeadroom = 0.6f;

void addScaled(float* dst, const float* src, float gain, int floats) {
    for (int i = 0; i < floats; ++i) dst[i] += src[i] * gain;
}

void addMonoSend(float* send, const float* stereo, float gain, int n) {
    for (int i = 0; i < n; ++i) send[i] += (stereo[2 * i] + stereo[2 * i + 1]) * gain;
}

}  // namespace

void channelInit(SynthChannel& c) {
    distInit(c.dist);
    modDelayInit(c.chorus);
    compInit(c.comp);
    boostInit(c.boost);
    dcInit(c.inputDc);
    dcInit(c.postDc);
}

void channelClear(SynthChannel& c) {
    dcInit(c.inputDc);
    compClear(c.comp);
    boostClear(c.boost);
    distInit(c.dist);
    dcInit(c.postDc);
    modDelayInit(c.chorus);
}

void channelSet(SynthChannel& c, const float* p) {
    c.auxAReturn = p[ChannelAuxAReturn] * kParamScale;
    c.auxBReturn = p[ChannelAuxBReturn] * kParamScale;
    c.auxASend = p[ChannelAuxASend] * kParamScale * kHeadroom;
    c.auxBSend = p[ChannelAuxBSend] * kParamScale * kHeadroom;
    c.outputGain = p[ChannelVolume] * kParamScale * kHeadroom;
    // Reverb and delay sends follow the channel volume (post-fader).
    c.reverbSend = p[ChannelReverbSend] * kParamScale * kHeadroom * c.outputGain;
    c.delaySend = p[ChannelDelaySend] * kParamScale * kHeadroom * c.outputGain;
    c.effectOrder = roundToInt(p[ChannelEffectOrder]);
    distSet(c.dist, p + ChannelDistMode);
    modDelaySet(c.chorus, p + ChannelChorusAmount);
    compSet(c.comp, p + ChannelCompMode);
    boostSet(c.boost, p[ChannelBassBoost]);
}

bool channelRender(SynthChannel& c, const ChannelBuffers& b, int n) {
    float* sig = b.channel;
    const int floats = 2 * n;
    if (c.auxAReturn != 0.0f) addScaled(sig, b.auxA, c.auxAReturn, floats);
    if (c.auxBReturn != 0.0f) addScaled(sig, b.auxB, c.auxBReturn, floats);
    dcRenderStereo(c.inputDc, sig, sig, n);
    compRender(c.comp, sig, n, b.scratch);
    boostRender(c.boost, sig, n);
    if (c.effectOrder == 0) {
        distRenderStereo(c.dist, sig, sig, n);
        dcRenderStereo(c.postDc, sig, sig, n);
        modDelayRenderStereo(c.chorus, sig, n);
    } else {
        modDelayRenderStereo(c.chorus, sig, n);
        distRenderStereo(c.dist, sig, sig, n);
        dcRenderStereo(c.postDc, sig, sig, n);
    }
    const bool finite = samplesFinite(sig, floats);
    if (!finite) {
        // Something in the strip (or its input) ran away: every unit starts
        // clean and the frame is silent, so no send carries it on.
        channelClear(c);
        for (int i = 0; i < floats; ++i) sig[i] = 0.0f;
    }
    if (c.reverbSend != 0.0f) addMonoSend(b.reverbSend, sig, c.reverbSend, n);
    if (c.delaySend != 0.0f) addMonoSend(b.delaySend, sig, c.delaySend, n);
    // Aux sends are pre-fader: they do not follow the channel volume.
    if (c.auxASend != 0.0f) addScaled(b.auxA, sig, c.auxASend, floats);
    if (c.auxBSend != 0.0f) addScaled(b.auxB, sig, c.auxBSend, floats);
    addScaled(b.mix, sig, c.outputGain, floats);
    return finite;
}
