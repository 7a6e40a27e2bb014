#include "engine/voice_batch.h"

#include "engine/lanes/filter_lanes.h"
#include "engine/lanes/lanes.h"

namespace {

// A voice whose whole chain is filters, the DC blocker and the ramp: its
// frame goes through the lanes once.
bool chainsWhole(const SynthVoice& v) {
    return v.filterRouting != RoutingParallel && (voiceDistIsOff(v) || voiceDistIsFilter(v));
}

}  // namespace

void voiceBatchRender(const VoiceFrame* frames, int count, int n, const float* auxA, const float* auxB, int width,
                      bool* finite) {
    // Each voice's first noise oscillator ahead, all side by side in lanes
    // (the noise reads nothing of the frame), its values in the voice's
    // second buffer until the oscillators combine them in order.
    Oscillator* noise[kMaxBatchVoices] = {};
    float* noiseValues[kMaxBatchVoices] = {};
    const Oscillator* ahead[kMaxBatchVoices] = {};
    int noiseCount = 0;
    for (int k = 0; k < count; ++k) {
        for (Oscillator& o : frames[k].voice->osc) {
            if ((o.mode & 7) != OscNoise) continue;
            ahead[k] = &o;
            noise[noiseCount] = &o;
            noiseValues[noiseCount++] = frames[k].second;
            break;
        }
    }
    oscNoiseValues(noise, noiseValues, noiseCount, n, width);
    for (int k = 0; k < count; ++k) {
        voiceRenderSources(*frames[k].voice, frames[k].first, n, auxA, auxB, ahead[k], frames[k].second);
    }

    // When some voice has a distortion between its filters and its DC
    // blocker, or its filters in parallel, every voice's filters run first
    // (lanes of the same structure share a kernel then; a kernel costs
    // about as much for one group of lanes as for four). In parallel
    // routing filter 2 runs on its own copy of the oscillators' frame
    // (filtering in place gives what filtering into another buffer does).
    bool filtersFirst = false;
    for (int k = 0; k < count; ++k) filtersFirst = filtersFirst || !chainsWhole(*frames[k].voice);
    ChainLaneJob jobs[kMaxChainJobs] = {};
    if (filtersFirst) {
        int jobCount = 0;
        for (int k = 0; k < count; ++k) {
            const VoiceFrame& f = frames[k];
            SynthVoice& v = *f.voice;
            if (v.filterRouting == RoutingParallel) {
                for (int i = 0; i < n; ++i) f.second[i] = f.first[i];
                jobs[jobCount++] = {{&v.filter[0], nullptr, nullptr}, nullptr, f.first, 0.0f, 0.0f, true};
                jobs[jobCount++] = {{&v.filter[1], nullptr, nullptr}, nullptr, f.second, 0.0f, 0.0f, true};
            } else {
                VoiceFilter* second = v.filterRouting == RoutingSingle ? nullptr : &v.filter[1];
                jobs[jobCount++] = {{&v.filter[0], second, nullptr}, nullptr, f.first, 0.0f, 0.0f, true};
            }
        }
        chainRenderLanes(jobs, jobCount, n, width);
        for (int k = 0; k < count; ++k) {
            const VoiceFrame& f = frames[k];
            SynthVoice& v = *f.voice;
            if (v.filterRouting == RoutingParallel) voiceCombineFilters(v, f.first, f.second, n);
            if (!chainsWhole(v)) distRenderMono(v.dist, f.first, f.first, n);
        }
    }

    // Every voice's chain to the end: the filters of those not yet
    // filtered, a filter distortion, the DC blocker, the finite check and
    // the volume ramp.
    for (int k = 0; k < count; ++k) {
        const VoiceFrame& f = frames[k];
        SynthVoice& v = *f.voice;
        ChainLaneJob& j = jobs[k];
        j = {{nullptr, nullptr, nullptr}, &v.dc, f.first, v.volume, v.volumeStep, true};
        if (!chainsWhole(v)) continue;
        if (!filtersFirst) {
            j.filters[0] = &v.filter[0];
            if (v.filterRouting != RoutingSingle) j.filters[1] = &v.filter[1];
        }
        if (voiceDistIsFilter(v)) {
            v.dist.filterA.stride = 1;  // as the mono render sets it
            j.filters[2] = &v.dist.filterA;
        }
    }
    chainRenderLanes(jobs, count, n, width);

    // A frame that is not finite adds nothing and leaves the volume where
    // it was; its voice's units are cleared.
    for (int k = 0; k < count; ++k) {
        SynthVoice& v = *frames[k].voice;
        finite[k] = jobs[k].finite;
        if (finite[k]) {
            v.volume = jobs[k].volume;
        } else {
            voiceSilence(v);
        }
    }
}
