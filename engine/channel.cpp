/*
 * Runs a channel strip in place over an interleaved stereo frame: aux returns are added, then come
 * a DC blocker, compressor, bass boost, distortion and a second DC blocker, with the chorus either
 * before the distortion or last. channelSet turns raw parameters into the gains and unit settings
 * that rendering reads. Both render paths share the same stage helpers: channelRender handles one
 * strip through to its sends, while channelRenderStrips takes many strips stage by stage and
 * leaves channelSend to its caller. Send, aux and mix buffers are added to and not cleared here.
 */
#include "engine/channel.h"

#include "engine/lanes/lanes.h"
#if PIANOLA_LANES
#include "engine/lanes/dc_lanes.h"
#endif
#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"

namespace {

// The strip's fixed headroom factor, single-precision 0.6 (0.60000002).
constexpr float kHeadroom = 0.6f;

void addScaled(float* dst, const float* src, float gain, int floats) {
    for (int i = 0; i < floats; ++i) dst[i] += src[i] * gain;
}

// The sum is not halved: left and right both at 0.5 send 1.0 times the gain.
void addMonoSend(float* send, const float* stereo, float gain, int n) {
    for (int i = 0; i < n; ++i) send[i] += (stereo[2 * i] + stereo[2 * i + 1]) * gain;
}

// Both mono sends from one pass: the same left + right feeds each.
void addMonoSends(float* first, float* second, const float* stereo, float firstGain, float secondGain, int n) {
    for (int i = 0; i < n; ++i) {
        const float mono = stereo[2 * i] + stereo[2 * i + 1];
        first[i] += mono * firstGain;
        second[i] += mono * secondGain;
    }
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

// Used when a strip has run away. The strip's own gains and effect order stay as channelSet left
// them.
void channelClear(SynthChannel& c) {
    dcInit(c.inputDc);
    compClear(c.comp);
    boostClear(c.boost);
    distInit(c.dist);
    dcInit(c.postDc);
    modDelayInit(c.chorus);
}

// Each unit reads its parameters from its first index onward, so the order of the channel
// parameters must match what the units' set functions expect.
void channelSet(SynthChannel& c, const float* p) {
    c.auxAReturn = p[ChannelAuxAReturn] * kParamScale;
    c.auxBReturn = p[ChannelAuxBReturn] * kParamScale;
    c.auxASend = p[ChannelAuxASend] * kParamScale * kHeadroom;
    c.auxBSend = p[ChannelAuxBSend] * kParamScale * kHeadroom;
    // Must be set before the reverb and delay sends, which multiply by it and so carry the
    // headroom twice: 0.6 * 0.6 = 0.36.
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

namespace {

void addReturns(const SynthChannel& c, float* sig, const float* auxA, const float* auxB, int n) {
    if (c.auxAReturn != 0.0f) addScaled(sig, auxA, c.auxAReturn, 2 * n);
    if (c.auxBReturn != 0.0f) addScaled(sig, auxB, c.auxBReturn, 2 * n);
}

// Compressor, bass boost and, by the effect order, the units before the post DC.
void unitsBeforePostDc(SynthChannel& c, float* sig, float* scratch, int n) {
    compRender(c.comp, sig, n, scratch);
    boostRender(c.boost, sig, n);
    // This test and the opposite one in unitsAfterPostDc make the chorus run exactly once a frame.
    if (c.effectOrder != 0) modDelayRenderStereo(c.chorus, sig, n);
    distRenderStereo(c.dist, sig, sig, n);
}

// The chorus when it follows the post DC, then the finite check.
bool unitsAfterPostDc(SynthChannel& c, float* sig, int n) {
    if (c.effectOrder == 0) modDelayRenderStereo(c.chorus, sig, n);
    const int floats = 2 * n;
    const bool finite = samplesFinite(sig, floats);
    if (!finite) {
        // Something in the strip (or its input) ran away: every unit starts
        // clean and the frame is silent, so no send carries it on.
        channelClear(c);
        for (int i = 0; i < floats; ++i) sig[i] = 0.0f;
    }
    // False reports the silenced frame, even though the signal now holds finite zeros.
    return finite;
}

}  // namespace

bool channelRender(SynthChannel& c, const ChannelBuffers& b, int n) {
    float* sig = b.channel;
    addReturns(c, sig, b.auxA, b.auxB, n);
    dcRenderStereo(c.inputDc, sig, sig, n);
    unitsBeforePostDc(c, sig, b.scratch, n);
    dcRenderStereo(c.postDc, sig, sig, n);
    const bool finite = unitsAfterPostDc(c, sig, n);
    channelSend(c, sig, b, n);
    return finite;
}

#if PIANOLA_LANES
// All strips read the aux buffers before any of them sends, so strips in one call cannot feed each
// other. Needs room for count results in finite; 40 strips run as batches of 16, 16 and 8.
void channelRenderStrips(const StripJob* jobs, int count, const float* auxA, const float* auxB, int n, int width,
                         bool* finite) {
    constexpr int kBatch = 16;
    for (int first = 0; first < count; first += kBatch) {
        const int size = count - first < kBatch ? count - first : kBatch;
        const StripJob* batch = jobs + first;
        DcStereoJob input[kBatch], post[kBatch];
        for (int j = 0; j < size; ++j) {
            SynthChannel& c = *batch[j].strip;
            addReturns(c, batch[j].signal, auxA, auxB, n);
            input[j] = {&c.inputDc, batch[j].signal};
            // Same buffer as the input job, so the second DC pass picks up what the units left in
            // place.
            post[j] = {&c.postDc, batch[j].signal};
        }
        dcRenderStereoLanes(input, size, n, width);
        // Every strip must finish these units before the second DC pass, which filters the whole
        // batch at once.
        for (int j = 0; j < size; ++j) unitsBeforePostDc(*batch[j].strip, batch[j].signal, batch[j].scratch, n);
        dcRenderStereoLanes(post, size, n, width);
        for (int j = 0; j < size; ++j) finite[first + j] = unitsAfterPostDc(*batch[j].strip, batch[j].signal, n);
    }
}
#endif

void channelSend(const SynthChannel& c, const float* sig, const ChannelBuffers& b, int n) {
    const int floats = 2 * n;
    if (c.reverbSend != 0.0f && c.delaySend != 0.0f) {
        addMonoSends(b.reverbSend, b.delaySend, sig, c.reverbSend, c.delaySend, n);
    } else if (c.reverbSend != 0.0f) {
        addMonoSend(b.reverbSend, sig, c.reverbSend, n);
    } else if (c.delaySend != 0.0f) {
        addMonoSend(b.delaySend, sig, c.delaySend, n);
    }
    // Aux sends are pre-fader: they do not follow the channel volume.
    if (c.auxASend != 0.0f) addScaled(b.auxA, sig, c.auxASend, floats);
    if (c.auxBSend != 0.0f) addScaled(b.auxB, sig, c.auxBSend, floats);
    // Added even at zero gain, unlike the sends above.
    addScaled(b.mix, sig, c.outputGain, floats);
}
