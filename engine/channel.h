#pragma once
// SynthChannel: the strip that takes a channel's voice sum through its aux
// returns, DC filter, compressor, bass boost, distortion and chorus, feeds
// the sends and adds the result into the mix.
#include <cstdint>

#include "engine/params.h"
#include "engine/units/bassboost.h"
#include "engine/units/compressor.h"
#include "engine/units/distortion.h"
#include "engine/units/filter.h"
#include "engine/units/moddelay.h"

struct SynthChannel {
    float outputGain;
    float reverbSend;
    float delaySend;
    float auxASend;
    float auxBSend;
    float auxAReturn;
    float auxBReturn;
    int32_t effectOrder;
    DcFilter inputDc;
    BassBoost boost;
    Distortion dist;
    DcFilter postDc;
    ModDelay chorus;
    Compressor comp;
};

// The engine's shared buffers a strip works on.
struct ChannelBuffers {
    float* channel;     // stereo, the channel's signal
    float* auxA;        // stereo
    float* auxB;        // stereo
    float* reverbSend;  // mono
    float* delaySend;   // mono
    float* mix;         // stereo
    float* scratch;     // the voice buffer, free while strips run
};

void channelInit(SynthChannel& c);
// Clears the state of every unit of the strip; parameters stay.
void channelClear(SynthChannel& c);
void channelSet(SynthChannel& c, const float* params);
// Runs the strip and its sends. A signal that is not finite clears the
// strip and is silenced for the frame; the result is false then.
bool channelRender(SynthChannel& c, const ChannelBuffers& buffers, int n);

// The strip in two halves, for strips that render side by side on their own
// signals: channelRenderStrips takes each job's signal through the returns
// and the units up to the finite check, the DC blockers of all jobs in
// vector lanes; channelSend then adds one strip's sends and its share of
// the mix. Strip by strip, channelRenderStrips and channelSend give the
// bits of channelRender.
struct StripJob {
    SynthChannel* strip;
    float* signal;   // stereo, the channel's signal, processed in place
    float* scratch;  // stereo frame of the job's own
};
// finite[j] receives channelRender's result for job j; width is the DC
// blockers' lane width (kLanesSse2 or kLanesAvx2).
void channelRenderStrips(const StripJob* jobs, int count, const float* auxA, const float* auxB, int n, int width,
                         bool* finite);
// The sends of the strip's processed signal (b.channel is not read).
void channelSend(const SynthChannel& c, const float* signal, const ChannelBuffers& b, int n);
