#include "engine/voice_batch.h"

#include "engine/units/filter_lanes.h"
#include "engine/units/lanes.h"

namespace {

// Routing: 0 filter 1 only, 2 parallel, other serial (voiceRender's).
constexpr int kRoutingSingle = 0;
constexpr int kRoutingParallel = 2;

}  // namespace

void voiceBatchRender(const VoiceFrame* frames, int count, int n, const float* auxA, const float* auxB, int width,
                      bool* finite) {
    for (int k = 0; k < count; ++k) voiceRenderSources(*frames[k].voice, frames[k].first, n, auxA, auxB);

    // First stage: filter 1 on every voice; in parallel routing filter 2
    // also runs here, on its own copy of the oscillators' frame (filtering
    // in place gives what filtering into another buffer does).
    FilterLaneJob jobs[2 * kMaxBatchVoices] = {};
    int jobCount = 0;
    for (int k = 0; k < count; ++k) {
        const VoiceFrame& f = frames[k];
        SynthVoice& v = *f.voice;
        jobs[jobCount++] = {&v.filter[0], f.first};
        if (v.filterRouting == kRoutingParallel) {
            for (int i = 0; i < n; ++i) f.second[i] = f.first[i];
            jobs[jobCount++] = {&v.filter[1], f.second};
        }
    }
    filterRenderLanes(jobs, jobCount, n, width);

    // Second stage: filter 2 after filter 1 in serial routing.
    jobCount = 0;
    for (int k = 0; k < count; ++k) {
        SynthVoice& v = *frames[k].voice;
        if (v.filterRouting != kRoutingSingle && v.filterRouting != kRoutingParallel) {
            jobs[jobCount++] = {&v.filter[1], frames[k].first};
        }
    }
    filterRenderLanes(jobs, jobCount, n, width);

    DcLaneJob dcJobs[kMaxBatchVoices];
    for (int k = 0; k < count; ++k) {
        const VoiceFrame& f = frames[k];
        SynthVoice& v = *f.voice;
        if (v.filterRouting == kRoutingParallel) voiceCombineFilters(v, f.first, f.second, n);
        distRenderMono(v.dist, f.first, f.first, n);
        dcJobs[k] = {&v.dc, f.first};
    }
    dcRenderLanes(dcJobs, count, n, width);

    for (int k = 0; k < count; ++k) finite[k] = voiceFrameFinite(*frames[k].voice, frames[k].first, n);
}
