// The ladder's runaway guard measured over the byte grid: saws at amplitude
// 1 and 3 through both ladder responses at every third cutoff and resonance
// byte (and 127) and several pitches, each one second, rendered by the
// engine's lane kernels with the guard and by the ladder arithmetic as
// written, without it. Every trajectory that stays finite without the guard
// must keep its bytes; the guard may only change one that runs away.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/units/filter.h"
#include "engine/lanes/filter_lanes.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/units/osc.h"
#include "engine/math/rate.h"

namespace {

constexpr int kSamples = 44100;  // one second at 44100 Hz
constexpr int kFrame = 128;
constexpr int kBatch = 64;  // cases rendered side by side, each in both responses

// The length of the frame at sample i; the last one is shorter.
int frameAt(int i) { return kSamples - i < kFrame ? kSamples - i : kFrame; }

// A saw of amplitude 1 (oscillator at level 128, colour 0) for one second.
std::vector<float> saw(int note) {
    Oscillator o{};
    oscInit(o, 0);
    o.note = static_cast<float>(note);
    const float params[OscParamCount] = {static_cast<float>(OscTriSaw), 0.0f, 64.0f, 64.0f, 0.0f, 128.0f};
    oscSet(o, params);
    std::vector<float> x(kSamples, 0.0f);
    for (int i = 0; i < kSamples; i += kFrame) oscRender(o, x.data() + i, frameAt(i), nullptr, nullptr);
    return x;
}

// The ladders of a batch of cases without the guard, four side by side in
// each vector (each lane rounds on its own, as a float would): the two
// passes per sample exactly as written, nothing held.
using Four = Lanes<kLanesSse2>::F;
constexpr int kVectors = kBatch / kLanesSse2;

struct PlainLadders {
    Four a[kVectors], p[kVectors], k[kVectors];
    Four s0[kVectors] = {}, s1[kVectors] = {}, s2[kVectors] = {}, s3[kVectors] = {}, s4[kVectors] = {};

    // The last stage of every case after input x0 (one sample for all).
    void step(float x0, Four* y) {
        for (int v = 0; v < kVectors; ++v) {
            for (int pass = 0; pass < 2; ++pass) {
                const Four x = x0 + kDenormalBias - k[v] * s4[v];
                const Four t1 = s1[v] * a[v] + (x + s0[v]) * p[v];
                const Four t2 = s2[v] * a[v] + (s1[v] + t1) * p[v];
                const Four t3 = s3[v] * a[v] + (s2[v] + t2) * p[v];
                const Four t4 = s4[v] * a[v] + (s3[v] + t3) * p[v];
                s1[v] = t1;
                s2[v] = t2;
                s3[v] = t3;
                s4[v] = t4 - t4 * t4 * t4 * kLadderSixth - kDenormalBias;
                s0[v] = Four{} + x0;
            }
            y[v] = s4[v];
        }
    }
};

VoiceFilter ladder(int mode, int cutoff, int resonance) {
    VoiceFilter f{};
    filterInit(f);
    const float params[FilterParamCount] = {static_cast<float>(mode), static_cast<float>(cutoff),
                                            static_cast<float>(resonance)};
    filterSet(f, params);
    return f;
}

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

struct Case {
    int amplitude, note, cutoff, resonance;
};

struct Outcome {
    bool plainFinite = true;    // no infinity or NaN without the guard
    bool guardedFinite = true;  // none with it, in either response
    bool changed = false;       // a sample of either response differs from the plain one
};

bool finite(float v) { return (bits(v) & 0x7F800000u) != 0x7F800000u; }

// One batch of cases on the same input: both responses of every case in
// one lane call per frame, against the plain ladder.
void renderBatch(const Case* cases, int count, const std::vector<float>& input, int width, Outcome* out) {
    std::vector<VoiceFilter> filters(2 * count);
    PlainLadders plain{};
    for (int c = 0; c < kBatch; ++c) {
        const Case& g = cases[c < count ? c : 0];  // the rest repeat the first
        const VoiceFilter f = ladder(FilterLadderLow, g.cutoff, g.resonance);
        plain.a[c / kLanesSse2][c % kLanesSse2] = f.stageDecay;
        plain.p[c / kLanesSse2][c % kLanesSse2] = f.stageGain;
        plain.k[c / kLanesSse2][c % kLanesSse2] = f.ladderResonance;
        if (c >= count) continue;
        filters[2 * c] = f;
        filters[2 * c + 1] = ladder(FilterLadderHigh, g.cutoff, g.resonance);
    }
    std::vector<Four> plainFrame(kFrame * kVectors);
    std::vector<float> frames(2 * count * kFrame);
    std::vector<ChainLaneJob> jobs(2 * count);
    for (int i = 0; i < kSamples; i += kFrame) {
        const float* x = input.data() + i;
        const int n = frameAt(i);
        for (int j = 0; j < 2 * count; ++j) {
            float* samples = frames.data() + j * kFrame;
            std::memcpy(samples, x, sizeof(float) * n);
            jobs[j] = ChainLaneJob{{&filters[j], nullptr, nullptr}, nullptr, samples, 1.0f, 0.0f, true};
        }
        chainRenderLanes(jobs.data(), 2 * count, n, width);
        for (int s = 0; s < n; ++s) plain.step(x[s], plainFrame.data() + s * kVectors);
        for (int c = 0; c < count; ++c) {
            const float* low = frames.data() + 2 * c * kFrame;
            const float* high = low + kFrame;
            Outcome& o = out[c];
            for (int s = 0; s < n; ++s) {
                const float y = plainFrame[s * kVectors + c / kLanesSse2][c % kLanesSse2];
                const float yHigh = x[s] - y;
                o.plainFinite = o.plainFinite && finite(y);
                o.guardedFinite = o.guardedFinite && finite(low[s]) && finite(high[s]);
                o.changed = o.changed || bits(y) != bits(low[s]) || bits(yHigh) != bits(high[s]);
            }
        }
    }
}

// One case in one response, one second, with the guard: scalar filterRender
// (kLanesScalar) or the lane kernels at the given width.
std::vector<float> guarded(const Case& c, int mode, const std::vector<float>& input, int width) {
    VoiceFilter f = ladder(mode, c.cutoff, c.resonance);
    std::vector<float> y = input;
    for (int i = 0; i < kSamples; i += kFrame) {
        if (width == kLanesScalar) {
            filterRender(f, y.data() + i, y.data() + i, frameAt(i));
        } else {
            ChainLaneJob job{{&f, nullptr, nullptr}, nullptr, y.data() + i, 1.0f, 0.0f, true};
            chainRenderLanes(&job, 1, frameAt(i), width);
        }
    }
    return y;
}

class LadderRunaway : public ::testing::Test {
protected:
    void SetUp() override { rateConstantsCompute(gRate, 44100); }
    FpModeGuard fp;
};

}  // namespace

TEST_F(LadderRunaway, GuardChangesOnlyTrajectoriesThatRunAway) {
    std::vector<int> bytes;
    for (int b = 0; b < 127; b += 3) bytes.push_back(b);
    bytes.push_back(127);
    const int notes[] = {21, 45, 69, 93, 117};
    const int amplitudes[] = {1, 3};
    const int width = lanesWidest();

    std::vector<Case> runaways;
    for (int amplitude : amplitudes) {
        int cases = 0, changed = 0, ranAway = 0;
        for (int note : notes) {
            std::vector<float> input = saw(note);
            for (float& v : input) v *= static_cast<float>(amplitude);
            std::vector<Case> grid;
            for (int cutoff : bytes)
                for (int resonance : bytes) grid.push_back({amplitude, note, cutoff, resonance});
            std::vector<Outcome> outcomes(grid.size());
            for (size_t first = 0; first < grid.size(); first += kBatch) {
                const int count = static_cast<int>(std::min<size_t>(kBatch, grid.size() - first));
                renderBatch(grid.data() + first, count, input, width, outcomes.data() + first);
            }
            for (size_t c = 0; c < grid.size(); ++c) {
                const Case& g = grid[c];
                const Outcome& o = outcomes[c];
                ++cases;
                changed += o.changed;
                ranAway += !o.plainFinite;
                EXPECT_TRUE(o.guardedFinite) << "amplitude " << amplitude << " note " << note << " cutoff " << g.cutoff
                                             << " resonance " << g.resonance;
                // A trajectory that stays finite keeps its bytes: the guard
                // only ever changes one that runs away without it.
                EXPECT_TRUE(!o.changed || !o.plainFinite) << "amplitude " << amplitude << " note " << note << " cutoff "
                                                          << g.cutoff << " resonance " << g.resonance;
                if (!o.plainFinite) runaways.push_back(g);
            }
        }
        std::printf("amplitude %d: %d cases, %d changed by the guard, %d run away without it\n", amplitude, cases,
                    changed, ranAway);
        EXPECT_EQ(changed, ranAway) << "amplitude " << amplitude;
    }
    // Three saws at full level do run some of the grid away, so the guard's
    // own path is measured too.
    ASSERT_FALSE(runaways.empty());

    // The guarded runaways give the same bytes one sample after another and
    // at every lane width.
    std::vector<int> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    for (const Case& c : runaways) {
        std::vector<float> input = saw(c.note);
        for (float& v : input) v *= static_cast<float>(c.amplitude);
        for (int mode : {FilterLadderLow, FilterLadderHigh}) {
            const std::vector<float> scalar = guarded(c, mode, input, kLanesScalar);
            for (int w : widths) {
                const std::vector<float> lanes = guarded(c, mode, input, w);
                EXPECT_EQ(std::memcmp(scalar.data(), lanes.data(), sizeof(float) * kSamples), 0)
                    << "width " << w << " mode " << mode << " note " << c.note << " cutoff " << c.cutoff
                    << " resonance " << c.resonance;
            }
        }
    }
}

// A runaway is held as long as the hold acts, then the ladder is back to the
// arithmetic as written; filterInit ends a hold at once.
TEST_F(LadderRunaway, HoldLastsWhileItActs) {
    VoiceFilter f = ladder(FilterLadderLow, 127, 0);
    std::vector<float> y(kFrame);
    const auto render = [&](float x) {
        std::fill(y.begin(), y.end(), x);
        filterRender(f, y.data(), y.data(), kFrame);
    };
    render(1000.0f);  // far past the runaway bound within a sample
    EXPECT_EQ(f.ladderHeld, 1);
    render(1000.0f);
    EXPECT_EQ(f.ladderHeld, 1);
    // Held, the last stage stays at or below the cubic's peak, 2 sqrt(2)/3.
    for (float v : y) ASSERT_LE(std::fabs(v), 0.9428091f);
    render(0.0f);  // the stages fall from the runaway: the hold still acts
    EXPECT_EQ(f.ladderHeld, 1);
    render(0.0f);  // quiet: it no longer acts and ends
    EXPECT_EQ(f.ladderHeld, 0);
    // Back to the arithmetic as written, which a held ladder would not give:
    // with this input the last stage passes sqrt(2).
    VoiceFilter stillHeld = f;
    stillHeld.ladderHeld = 1;
    std::vector<float> z(kFrame, 3.0f);
    filterRender(stillHeld, z.data(), z.data(), kFrame);
    PlainLadders plain{};
    for (int v = 0; v < kVectors; ++v) {
        plain.a[v] += f.stageDecay, plain.p[v] += f.stageGain, plain.k[v] += f.ladderResonance;
        plain.s0[v] += f.ladderInput, plain.s1[v] += f.stage1, plain.s2[v] += f.stage2;
        plain.s3[v] += f.stage3, plain.s4[v] += f.stage4;
    }
    render(3.0f);
    for (int s = 0; s < kFrame; ++s) {
        Four out[kVectors];
        plain.step(3.0f, out);
        ASSERT_EQ(bits(y[s]), bits(out[0][0])) << s;
    }
    EXPECT_NE(y, z);
    EXPECT_EQ(f.ladderHeld, 0);
    // A hold ends with the filter's restart.
    render(1000.0f);
    ASSERT_EQ(f.ladderHeld, 1);
    filterInit(f);
    EXPECT_EQ(f.ladderHeld, 0);
}
