#include "engine/engine.h"

#include <atomic>
#include <cstring>

#include "engine/meter.h"
#include "engine/midi.h"
#include "engine/patch.h"
#include "engine/math/dsp.h"
#include "engine/lanes/platform.h"
#include "engine/math/fpmode.h"
#if PIANOLA_LANES
#include "engine/voice_batch.h"
#endif

namespace {

// Sample frames delivered by engineRender since the process started, by
// every engine of the process (a plugin's instances render on threads of
// their own).
std::atomic<uint64_t> gFramesDelivered{0};

uint32_t counterSeed(void*) { return platformCounter(); }

EngineSeedSource gSeedSource = counterSeed;
void* gSeedContext = nullptr;
EngineMidiHook gMidiHook = nullptr;
void* gMidiContext = nullptr;

// The master DC blocker (dcStep), then the low cut (one-pole high-pass
// x = in - low, low += a x) and the high cut (one-pole low-pass, bypassed
// when its coefficient is exactly 1), in one pass: each sample takes the
// same steps as through the three one after another, and the blocker's
// recursion for the next sample overlaps the cuts of this one.
template <bool HighCut>
void dcCutLoop(DcFilter& dc, CutStage& c, float* stereo, int n) {
    const float r = gRate.dcCoefficient;
    float xl = dc.inLeft, yl = dc.outLeft, xr = dc.inRight, yr = dc.outRight;
    const float a = c.lowCoefficient, b = c.highCoefficient;
    float lowL = c.lowLeft, lowR = c.lowRight, highL = c.highLeft, highR = c.highRight;
    for (int i = 0; i < n; ++i) {
        const float l = dcStep(r, stereo[2 * i], xl, yl);
        const float rt = dcStep(r, stereo[2 * i + 1], xr, yr);
        const float lowCutL = l - lowL;
        lowL = lowL + a * lowCutL;
        const float lowCutR = rt - lowR;
        lowR = lowR + a * lowCutR;
        if constexpr (HighCut) {
            highL = highL + b * (lowCutL - highL);
            highR = highR + b * (lowCutR - highR);
            stereo[2 * i] = highL;
            stereo[2 * i + 1] = highR;
        } else {
            stereo[2 * i] = lowCutL;
            stereo[2 * i + 1] = lowCutR;
        }
    }
    dc.inLeft = xl;
    dc.outLeft = yl;
    dc.inRight = xr;
    dc.outRight = yr;
    c.lowLeft = lowL;
    c.lowRight = lowR;
    c.highLeft = highL;
    c.highRight = highR;
}

void dcCutRender(DcFilter& dc, CutStage& c, float* stereo, int n) {
    if (c.highCoefficient == 1.0f) {
        dcCutLoop<false>(dc, c, stereo, n);
    } else {
        dcCutLoop<true>(dc, c, stereo, n);
    }
}

// The last line of defence: the master output never carries a value that is
// not finite. When the chain produces one (a sum that overflowed, a master
// unit that ran away), every master unit starts clean and the frame's
// offending samples become silence.
void masterGuard(SynthEngine* e, int n) {
    float* mix = e->mixBuffer;
    if (samplesFinite(mix, 2 * n)) return;
    ++e->runaways;
    reverbClear(e->reverb);
    modDelayInit(e->globalDelay);
    dcInit(e->masterDc);
    e->cut.lowLeft = e->cut.lowRight = e->cut.highLeft = e->cut.highRight = 0.0f;
    compClear(e->masterComp);
    for (int i = 0; i < 2 * n; ++i) {
        if (!samplesFinite(mix + i, 1)) mix[i] = 0.0f;
    }
}

// One voice's control tick: its block from the patch and the modulation,
// then its envelopes and LFOs; a voice whose first envelope has ended is
// freed. It touches nothing but the voice's own state.
void tickVoice(SynthEngine* e, int v) {
    patchVoiceUpdate(e, v);
    voiceTick(e->voices[v]);
    if (e->voices[v].env[0].state == EnvOff) e->voiceChannel[v] = -1;
}

// The strips' and the singer's control tick, after the voices' (a strip's
// modulation reads its last voice's envelopes and LFOs).
void tickStrips(SynthEngine* e) {
    for (int ch = 0; ch < kChannels; ++ch) patchChannelUpdate(e, ch);
    speechTick(e->speech);
}

void controlTick(SynthEngine* e) {
    for (int v = 0; v < kVoices; ++v) {
        if (e->voiceChannel[v] != -1) tickVoice(e, v);
    }
    tickStrips(e);
}

#if PIANOLA_LANES
// The lanes path's voices, before the strips' tick and the channels' turns:
// each voice's tick and then its frame, which reads nothing the strips' or
// the singer's tick changes. The voices that still sound and read no aux
// bus render side by side (the others render in their channel's turn);
// finite[v] tells which may be mixed.
void tickAndRenderVoices(SynthEngine* e, int n, bool* finite) {
    VoiceFrame frames[kVoices] = {};
    int index[kVoices];
    int sounding = 0;
    for (int v = 0; v < kVoices; ++v) {
        if (e->voiceChannel[v] == -1) continue;
        tickVoice(e, v);
        if (e->voiceChannel[v] < 0 || voiceReadsAux(e->voices[v])) continue;
        frames[sounding] = {&e->voices[v], e->voiceFrames[v][0], e->voiceFrames[v][1]};
        index[sounding++] = v;
    }
    bool ok[kVoices];
    voiceBatchRender(frames, sounding, n, e->auxBusA, e->auxBusB, e->laneWidth, ok);
    for (int k = 0; k < sounding; ++k) finite[index[k]] = ok[k];
}
#endif

// Channel ch's voices into the channel buffer, in voice order, one after
// another (the reference path).
void mixChannelVoicesInTurn(SynthEngine* e, int ch, int n) {
    const VoiceBuffers vb{e->voiceBuffer, e->channelBuffer, e->auxBusA, e->auxBusB};
    for (int v = 0; v < kVoices; ++v) {
        if (e->voiceChannel[v] != ch) continue;
        // A voice whose output is no longer finite is silenced and freed.
        if (!voiceRender(e->voices[v], vb, n)) {
            e->voiceChannel[v] = -1;
            ++e->runaways;
        }
    }
}

// The strips one after another, each right after its voices (the reference
// path).
void mixStripsInTurn(SynthEngine* e, int n) {
    bool active[kChannels] = {};
    for (int v = 0; v < kVoices; ++v) {
        if (e->voiceChannel[v] >= 0) active[e->voiceChannel[v]] = true;
    }
    const ChannelBuffers cb{e->channelBuffer,   e->auxBusA,   e->auxBusB,    e->reverbSendBuffer,
                            e->delaySendBuffer, e->mixBuffer, e->voiceBuffer};
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!active[ch]) {
            // A channel without voices is not rendered: its effects and sends
            // are silent and do not advance.
            e->channelLevel[ch][0] = e->channelLevel[ch][1] = 0.0f;
            continue;
        }
        std::memset(e->channelBuffer, 0, sizeof(float) * 2 * n);
        mixChannelVoicesInTurn(e, ch, n);
        if (ch == 15) speechRender(e->speech, e->channelBuffer, n);
        if (!channelRender(e->channels[ch], cb, n)) ++e->runaways;
        if (!e->metersOff) meterRender(e->meterMode, e->channelLevel[ch], e->channelBuffer, n);
    }
}

#if PIANOLA_LANES
// What the lanes path's strips share in one frame.
struct StripFrame {
    int n;
    int voices[kChannels][kVoices];  // each channel's voices, in voice order
    int voiceCount[kChannels];
    bool auxVoices[kChannels];  // a voice of the channel reads an aux bus
    const bool* finite;         // the voices rendered ahead
    bool lost[kVoices];         // voices whose frame was not finite
    bool stripOk[kChannels];    // each strip's finite check
};

// The voices of the lanes path into channel ch's own frame, in voice order.
// Their frames are ready, but for voices that read an aux bus, which render
// now. A voice whose frame is not finite is marked lost and adds nothing;
// the caller frees it.
void mixChannelVoices(SynthEngine* e, StripFrame& f, int ch) {
    float* frame = e->channelFrames[ch];
    std::memset(frame, 0, sizeof(float) * 2 * f.n);
    for (int k = 0; k < f.voiceCount[ch]; ++k) {
        const int v = f.voices[ch][k];
        SynthVoice& voice = e->voices[v];
        bool ok = f.finite[v];
        if (f.auxVoices[ch] && voiceReadsAux(voice)) {
            const VoiceFrame one{&voice, e->voiceFrames[v][0], e->voiceFrames[v][1]};
            voiceBatchRender(&one, 1, f.n, e->auxBusA, e->auxBusB, e->laneWidth, &ok);
        }
        if (ok) {
            voiceMix(voice, e->voiceFrames[v][0], frame, f.n);
        } else {
            f.lost[v] = true;
        }
    }
}

// Channels' voices, the singer on channel 16, and their strips up to the
// sends, side by side.
void renderStrips(SynthEngine* e, StripFrame& f, const int* channels, int count) {
    StripJob jobs[kChannels] = {};
    for (int k = 0; k < count; ++k) {
        const int ch = channels[k];
        mixChannelVoices(e, f, ch);
        if (ch == 15) speechRender(e->speech, e->channelFrames[ch], f.n);
        jobs[k] = {&e->channels[ch], e->channelFrames[ch], e->channelScratch[ch]};
    }
    bool ok[kChannels];
    channelRenderStrips(jobs, count, e->auxBusA, e->auxBusB, f.n, e->laneWidth, ok);
    for (int k = 0; k < count; ++k) f.stripOk[channels[k]] = ok[k];
}

// The lanes path. A strip reads the aux buses through its returns and its
// voices' aux oscillators; the buses hold what earlier strips sent in this
// frame. A strip that reads no bus an earlier active strip sends into sees
// only zeros there, whenever it runs: all such strips render first, side by
// side. The strips linked to an earlier one then render
// in channel order as the sends reach them, and the sends and the mix add
// up in channel order, as in the reference path.
void mixStripsAhead(SynthEngine* e, int n, const bool* finite) {
    StripFrame f;
    f.n = n;
    f.finite = finite;
    for (int ch = 0; ch < kChannels; ++ch) {
        f.voiceCount[ch] = 0;
        f.auxVoices[ch] = false;
        f.stripOk[ch] = false;
    }
    for (int v = 0; v < kVoices; ++v) {
        f.lost[v] = false;
        const int ch = e->voiceChannel[v];
        if (ch < 0) continue;
        f.voices[ch][f.voiceCount[ch]++] = v;
        f.auxVoices[ch] = f.auxVoices[ch] || voiceReadsAux(e->voices[v]);
    }
    int ahead[kChannels];
    int count = 0;
    bool linked[kChannels] = {};
    bool sentA = false, sentB = false;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (f.voiceCount[ch] == 0) continue;
        const SynthChannel& c = e->channels[ch];
        const bool readsA = c.auxAReturn != 0.0f || f.auxVoices[ch];
        const bool readsB = c.auxBReturn != 0.0f || f.auxVoices[ch];
        linked[ch] = (sentA && readsA) || (sentB && readsB);
        if (!linked[ch]) ahead[count++] = ch;
        sentA = sentA || c.auxASend != 0.0f;
        sentB = sentB || c.auxBSend != 0.0f;
    }
    renderStrips(e, f, ahead, count);
    const ChannelBuffers cb{nullptr,      e->auxBusA, e->auxBusB, e->reverbSendBuffer, e->delaySendBuffer,
                            e->mixBuffer, nullptr};
    for (int ch = 0; ch < kChannels; ++ch) {
        if (f.voiceCount[ch] == 0) {
            // A channel without voices is not rendered: its effects and sends
            // are silent and do not advance.
            e->channelLevel[ch][0] = e->channelLevel[ch][1] = 0.0f;
            continue;
        }
        if (linked[ch]) renderStrips(e, f, &ch, 1);
        channelSend(e->channels[ch], e->channelFrames[ch], cb, n);
        if (!f.stripOk[ch]) ++e->runaways;
        if (!e->metersOff) meterRender(e->meterMode, e->channelLevel[ch], e->channelFrames[ch], n);
    }
    // A voice whose output is no longer finite is silenced and freed.
    for (int v = 0; v < kVoices; ++v) {
        if (!f.lost[v]) continue;
        e->voiceChannel[v] = -1;
        ++e->runaways;
    }
}

#endif

// finite: the voices rendered ahead (lanes path).
void frameMix(SynthEngine* e, int n, const bool* finite) {
    std::memset(e->mixBuffer, 0, sizeof(float) * 2 * n);
    std::memset(e->reverbSendBuffer, 0, sizeof(float) * n);
    std::memset(e->delaySendBuffer, 0, sizeof(float) * n);
    std::memset(e->auxBusA, 0, sizeof(float) * 2 * n);
    std::memset(e->auxBusB, 0, sizeof(float) * 2 * n);
#if PIANOLA_LANES
    if (e->laneWidth == kLanesScalar) {
        mixStripsInTurn(e, n);
    } else {
        mixStripsAhead(e, n, finite);
    }
#else
    (void)finite;
    mixStripsInTurn(e, n);
#endif
    reverbRender(e->reverb, e->reverbSendBuffer, e->mixBuffer, n);
    modDelayRenderMono(e->globalDelay, e->delaySendBuffer, e->mixBuffer, n);
    dcCutRender(e->masterDc, e->cut, e->mixBuffer, n);
    compRender(e->masterComp, e->mixBuffer, n, e->voiceBuffer);
    masterGuard(e, n);
    if (!e->metersOff) meterRender(e->meterMode, e->masterLevel, e->mixBuffer, n);
}

// One frame: the control tick, then the signal.
void frameRender(SynthEngine* e, int n) {
    bool finite[kVoices] = {};
#if PIANOLA_LANES
    if (e->laneWidth == kLanesScalar) {
        controlTick(e);
    } else {
        tickAndRenderVoices(e, n, finite);
        tickStrips(e);
    }
#else
    controlTick(e);
#endif
    frameMix(e, n, finite);
}

void deliver(const float* src, float* dst, uint32_t floats, int32_t add) {
    if (add) {
        for (uint32_t i = 0; i < floats; ++i) dst[i] += src[i];
    } else {
        std::memcpy(dst, src, sizeof(float) * floats);
    }
}

void deliverSplit(const float* src, float* left, float* right, uint32_t k, int32_t add) {
    if (add) {
        for (uint32_t i = 0; i < k; ++i) {
            left[i] += src[2 * i];
            right[i] += src[2 * i + 1];
        }
    } else {
        for (uint32_t i = 0; i < k; ++i) {
            left[i] = src[2 * i];
            right[i] = src[2 * i + 1];
        }
    }
}

}  // namespace

// engineInit and engineSetGlobals compute their values at double width and
// round each once when it is stored (the caller's extended precision); the
// guard only makes sure that rounding is to nearest and nothing traps,
// whatever mode the caller runs in.
void engineInit(SynthEngine* e, const uint8_t* patchMap, uint32_t patchMapSize, int32_t sampleRate) {
    FpModeGuard mode;
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    // Rates past the scratch buffers' frame of 280 samples, and rates below 1,
    // are held at the nearest supported rate.
    if (sampleRate < 1) sampleRate = 1;
    if (sampleRate > kMaxSampleRate) sampleRate = kMaxSampleRate;
    e->sampleRate = sampleRate;
    e->laneWidth = lanesWidest();
    // The constants are shared: an engine of another instance may be reading
    // them on another thread, so they are written only when the rate differs.
    RateConstants rate;
    rateConstantsCompute(rate, sampleRate);
    if (std::memcmp(&rate, &gRate, sizeof rate) != 0) gRate = rate;
    speechInit(e->speech, sampleRate);
    e->patchMap = patchMap;
    e->patchMapSize = patchMapSize;
    for (int v = 0; v < kVoices; ++v) {
        e->voiceChannel[v] = -1;
        voiceInitSeeded(e->voices[v]);
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        e->midi[ch].controller[6] = 127;
        modDelayAttach(e->channels[ch].chorus, e->chorusLine[ch][0], e->chorusLine[ch][1], kChorusLength);
        channelInit(e->channels[ch]);
    }
    reverbInit(e->reverb);
    modDelayAttach(e->globalDelay, e->globalDelayLine[0], e->globalDelayLine[1], kGlobalDelayLength);
    modDelayInit(e->globalDelay);
    speechReset(e->speech);
    compInit(e->masterComp);
    dcInit(e->masterDc);
}

void engineRender(SynthEngine* e, float* out, uint32_t count, float* right, int32_t add) {
    FpModeGuard mode;
    while (count != 0) {
        if (e->frameSamplesLeft == 0) {
            e->frameSamplesLeft = gRate.frameSize;
            frameRender(e, gRate.frameSize);
        }
        const uint32_t left = static_cast<uint32_t>(e->frameSamplesLeft);
        const uint32_t k = count < left ? count : left;
        const float* src = e->mixBuffer + 2 * (gRate.frameSize - e->frameSamplesLeft);
        if (right == nullptr) {
            deliver(src, out, 2 * k, add);
            out += 2 * k;
        } else {
            deliverSplit(src, out, right, k, add);
            out += k;
            right += k;
        }
        count -= k;
        gFramesDelivered.fetch_add(k, std::memory_order_relaxed);
        e->frameSamplesLeft -= static_cast<int32_t>(k);
    }
}

void engineProcessMidi(SynthEngine* e, const uint8_t* block) {
    FpModeGuard mode;
    if (gMidiHook) gMidiHook(gMidiContext, block);
    midiProcessBlock(e, block);
}

void engineSetChannelPatch(SynthEngine* e, int channel, uint8_t index) {
    if (channel >= 0 && channel < kChannels) midiSetPatch(e, channel, index);
}

void engineSetGlobals(SynthEngine* e, const uint8_t* globals) {
    FpModeGuard mode;
    float* g = e->globalParams;
    for (int k = 0; k < GlobalParamCount; ++k) g[k] = static_cast<float>(globals[k]);
    reverbSet(e->reverb, g + GlobalReverbDecay);
    modDelaySetGlobal(e->globalDelay, g + GlobalDelayAmount);
    compSetGlobal(e->masterComp, g + GlobalCompMode);
    // The cut coefficients are not corrected for the sample rate:
    // ((g + 1) / 128)^2, 6.1035e-5 at 0, exactly 1.0 (bypass) at 127.
    // Bytes above 127 would take a one-pole past 1; both are held there.
    const double low = (g[GlobalMasterLowCut] + 1.0) * kParamScale, high = (g[GlobalMasterHighCut] + 1.0) * kParamScale;
    e->cut.lowCoefficient = static_cast<float>(low < 1.0 ? low * low : 1.0);
    e->cut.highCoefficient = static_cast<float>(high < 1.0 ? high * high : 1.0);
}

void engineSetMeterMode(SynthEngine* e, int32_t mode) { e->meterMode = mode; }

void engineSetLaneWidth(SynthEngine* e, int32_t width) {
    if (!PIANOLA_LANES) {
        e->laneWidth = kLanesScalar;  // the only width there is
    } else if (lanesRuns(width)) {
        e->laneWidth = width;
    } else {
        e->laneWidth = lanesWidest();
    }
}

int32_t engineGetLaneWidth(const SynthEngine* e) { return e->laneWidth; }

void engineSetMetersEnabled(SynthEngine* e, int32_t enabled) { e->metersOff = enabled ? 0 : 1; }

void engineGetChannelLevel(const SynthEngine* e, int channel, float* left, float* right) {
    if (channel < 0 || channel >= kChannels) return;
    *left = e->channelLevel[channel][0];
    *right = e->channelLevel[channel][1];
}

void engineGetMasterLevel(const SynthEngine* e, float* left, float* right) {
    *left = e->masterLevel[0];
    *right = e->masterLevel[1];
}

void engineGetVoiceCounts(const SynthEngine* e, int32_t counts[17]) {
    for (int i = 0; i < 17; ++i) counts[i] = 0;
    for (int v = 0; v < kVoices; ++v) {
        if (e->voiceChannel[v] == -1) continue;
        ++counts[e->voiceChannel[v]];
        ++counts[16];
    }
}

void engineGetPrograms(const SynthEngine* e, int32_t programs[16]) {
    for (int ch = 0; ch < kChannels; ++ch) programs[ch] = e->midi[ch].program;
}

uint32_t engineGetStateSize() { return sizeof(SynthEngine); }

int32_t engineGetFrameSize(const SynthEngine*) { return gRate.frameSize; }

SpeechSynth* engineGetSpeechState(SynthEngine* e) { return &e->speech; }

void speechSetTexts(SynthEngine* e, const char* const* textTable) {
    speechSetTextTable(*engineGetSpeechState(e), textTable);
}

void engineSetSeedSource(EngineSeedSource source, void* context) {
    gSeedSource = source ? source : counterSeed;
    gSeedContext = source ? context : nullptr;
}

uint32_t engineNextSeed() { return gSeedSource(gSeedContext); }

void engineSetMidiHook(EngineMidiHook hook, void* context) {
    gMidiHook = hook;
    gMidiContext = context;
}

uint64_t engineFramesDelivered() { return gFramesDelivered.load(std::memory_order_relaxed); }
