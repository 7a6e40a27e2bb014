#pragma once
// Many voices' frames rendered side by side: each voice's oscillators, then
// the filters, DC blockers and volume ramps of all of them in vector lanes
// (a distortion other than a filter, or parallel filters, runs per voice
// between the filters and the DC blocker). What voiceMix then adds is the
// same, bit for bit, as voiceRender's, whatever voices share its lanes.
#include "engine/voice.h"

// The most voices one call renders (the engine's 64).
constexpr int kMaxBatchVoices = 64;

// One voice's frame: its units and two mono buffers of kMaxFrameSize floats
// (the frame ends in first; second is filter 2's in parallel routing).
struct VoiceFrame {
    SynthVoice* voice;
    float* first;
    float* second;
};

// Renders n samples of count voices (at most kMaxBatchVoices) at the lane width (kLanesSse2,
// kLanesAvx2 or kLanesAvx512). Each frame ends scaled by its voice's volume ramp, ready for
// voiceMix, and the voice's volume has moved on. finite[k] is false where
// voice k's frame was not finite: its units are cleared, its volume is
// unchanged and its frame must not be mixed.
void voiceBatchRender(const VoiceFrame* frames, int count, int n, const float* auxA, const float* auxB, int width,
                      bool* finite);
