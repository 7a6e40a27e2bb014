// Cost of the effect units per sample frame, rendered in engine frames of 128
// as the mix does: the channel chorus, the global echo, the compressor in each
// detector mode and the reverb. The "frame" counter is the time per sample
// frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_common.h"
#include "engine/units/compressor.h"
#include "engine/math/fpmode.h"
#include "engine/units/moddelay.h"
#include "engine/math/rate.h"
#include "engine/units/reverb.h"

namespace {

std::vector<float> testSignal(int samples) {
    std::vector<float> v(samples);
    for (int i = 0; i < samples; ++i) v[i] = 0.5f * std::sin(0.013f * i) + 0.1f * std::sin(0.31f * i);
    return v;
}

void reportFrames(benchmark::State& state) { reportTimePer(state, "ns_per_frame", kBenchFrame); }

// Swept, fed back and mixed: every part of the tap path is exercised.
void runModDelay(benchmark::State& state, uint32_t length, bool mono) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    std::vector<float> left(length), right(length);
    ModDelay md{};
    modDelayAttach(md, left.data(), right.data(), length);
    modDelayInit(md);
    const float params[7] = {96, 80, mono ? 62.0f : 10.0f, mono ? 66.0f : 12.0f, 70, 60, 32};
    modDelaySet(md, params);
    const std::vector<float> in = testSignal(2 * kBenchFrame);
    std::vector<float> buf(2 * kBenchFrame);
    for (auto _ : state) {
        if (mono) {
            modDelayRenderMono(md, in.data(), buf.data(), kBenchFrame);
        } else {
            buf = in;
            modDelayRenderStereo(md, buf.data(), kBenchFrame);
        }
        benchmark::DoNotOptimize(buf.data());
    }
    reportFrames(state);
}

void BM_Chorus(benchmark::State& state) { runModDelay(state, 2048, false); }
void BM_DelayMono(benchmark::State& state) { runModDelay(state, 32768, true); }

// state.range(0): detector, 0 linked peak, 1 linked RMS, 2 separate peak,
// 3 separate RMS.
void BM_Compressor(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    auto comp = std::make_unique<Compressor>();
    compInit(*comp);
    const int detector = static_cast<int>(state.range(0));
    const float params[9] = {detector & 1 ? 2.0f : 1.0f, detector & 2 ? 1.0f : 0.0f, 1, 5, 40, 90, 20, 50, 64};
    compSet(*comp, params);
    const std::vector<float> in = testSignal(2 * kBenchFrame);
    std::vector<float> buf(2 * kBenchFrame);
    float scratch[2 * kMaxFrameSize];
    for (auto _ : state) {
        buf = in;
        compRender(*comp, buf.data(), kBenchFrame, scratch);
        benchmark::DoNotOptimize(buf.data());
    }
    reportFrames(state);
}

void BM_Reverb(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    auto rv = std::make_unique<Reverb>();
    reverbInit(*rv);
    const float params[4] = {0x2A, 0x70, 0x20, 0x3F};  // the song's setting
    reverbSet(*rv, params);
    const std::vector<float> send = testSignal(kBenchFrame);
    std::vector<float> dst(2 * kBenchFrame, 0.0f);
    for (auto _ : state) {
        reverbRender(*rv, send.data(), dst.data(), kBenchFrame);
        benchmark::DoNotOptimize(dst.data());
    }
    reportFrames(state);
}

}  // namespace

BENCHMARK(BM_Chorus);
BENCHMARK(BM_DelayMono);
BENCHMARK(BM_Compressor)->DenseRange(0, 3)->ArgName("detector");
BENCHMARK(BM_Reverb);
