#include "engine/lanes/dc_lanes.h"

#include "engine/lanes/lanes.h"
#include "engine/math/dsp.h"
#include "engine/math/rate.h"

namespace {

#if PIANOLA_LANES

// Vectors one pass runs interleaved: four vectors of states (x1, y1) and
// the two constants fit the sixteen vector registers.
constexpr int kMaxVectors = 4;

// A vector's lanes hold (left, right) of W / 2 blockers: two at SSE2 width,
// four at AVX2 width. Slots past the last blocker repeat it: those lanes
// load the same samples and store the same results.
struct DcSlots {
    DcFilter* dc[4 * kMaxVectors];
    float* stereo[4 * kMaxVectors];
};

// The states of slots [first, first + count) into lanes, and back.
void loadStates(const DcSlots& s, int first, int count, float* x1, float* y1) {
    for (int k = 0; k < count; ++k) {
        const DcFilter& d = *s.dc[first + k];
        x1[2 * k] = d.inLeft;
        x1[2 * k + 1] = d.inRight;
        y1[2 * k] = d.outLeft;
        y1[2 * k + 1] = d.outRight;
    }
}

void storeStates(const DcSlots& s, int first, int count, const float* x1, const float* y1) {
    for (int k = 0; k < count; ++k) {
        DcFilter& d = *s.dc[first + k];
        d.inLeft = x1[2 * k];
        d.inRight = x1[2 * k + 1];
        d.outLeft = y1[2 * k];
        d.outRight = y1[2 * k + 1];
    }
}

// The kernel, built twice: as plain code (SSE2 on x86-64, two blockers to
// a vector) and for AVX2 (four), each copy in its own namespace so that
// every helper of the wide copy is built with AVX2.
namespace dc4 {
#include "engine/lanes/dc_lanes_kernel.h"
}  // namespace dc4

PIANOLA_AVX2_BEGIN
namespace dc8 {
#include "engine/lanes/dc_lanes_kernel.h"
}  // namespace dc8
PIANOLA_AVX2_END

void dcRun4(const DcSlots& s, int vectors, int n) { dc4::dcRun<4>(s, vectors, n); }

PIANOLA_AVX2_BEGIN
void dcRun8(const DcSlots& s, int vectors, int n) { dc8::dcRun<8>(s, vectors, n); }
PIANOLA_AVX2_END
#endif

}  // namespace

void dcRenderStereoLanes(const DcStereoJob* jobs, int count, int n, int width) {
#if PIANOLA_LANES
    // Eight blockers fit one SSE2 pass; with AVX2, more than eight go in one
    // pass of up to sixteen (eight or fewer gain nothing from the wider
    // vector: the pass waits on the recursion's latency either way).
    const int perVector = width >= kLanesAvx2 && count > 2 * kMaxVectors ? 4 : 2;
    const int perPass = perVector * kMaxVectors;
    for (int first = 0; first < count; first += perPass) {
        const int units = count - first < perPass ? count - first : perPass;
        const int vectors = (units + perVector - 1) / perVector;
        DcSlots s;
        for (int k = 0; k < vectors * perVector; ++k) {
            const DcStereoJob& j = jobs[first + (k < units ? k : units - 1)];
            s.dc[k] = j.dc;
            s.stereo[k] = j.stereo;
        }
        if (perVector == 4) {
            dcRun8(s, vectors, n);
        } else {
            dcRun4(s, vectors, n);
        }
    }
#else
    (void)width;
    for (int j = 0; j < count; ++j) dcRenderStereo(*jobs[j].dc, jobs[j].stereo, jobs[j].stereo, n);
#endif
}
