// Speech synthesizer cost per sample frame: one control tick and one 128-frame
// render per iteration, as the engine runs it at 44100 Hz.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_common.h"
#include "engine/math/fpmode.h"
#include "speech/speech.h"

namespace {

void BM_SpeechRender(benchmark::State& state) {
    FpModeGuard guard;
    static SpeechSynth s;
    s = SpeechSynth{};
    speechInit(s, 44100);
    speechReset(s);
    const char* texts[kSpeechTexts] = {"DHAX kwIHk br4AHUHn fAAks jAHmps OWvER DHAX lEYzIY dAAg "};
    speechSetTextTable(s, texts);

    // A 110 Hz saw as the channel's voice signal.
    float source[2 * kBenchFrame * 4];
    for (int i = 0; i < kBenchFrame * 4; ++i) source[2 * i] = source[2 * i + 1] = (i % 401) / 200.5f - 1.0f;
    float buffer[2 * kBenchFrame];
    int block = 0;
    for (auto _ : state) {
        std::memcpy(buffer, source + 2 * kBenchFrame * block, sizeof buffer);
        block = (block + 1) & 3;
        speechTick(s);
        speechRender(s, buffer, kBenchFrame);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBenchFrame);
    reportTimePer(state, "ns_per_frame", kBenchFrame);
}
BENCHMARK(BM_SpeechRender);

// The control tick alone (blend power, seven resonator set-ups, eleven level
// conversions), per tick.
void BM_SpeechTick(benchmark::State& state) {
    FpModeGuard guard;
    static SpeechSynth s;
    s = SpeechSynth{};
    speechInit(s, 44100);
    speechReset(s);
    const char* texts[kSpeechTexts] = {"wihaxmaeaa"};
    speechSetTextTable(s, texts);
    for (auto _ : state) {
        speechTick(s);
        benchmark::DoNotOptimize(s.target);
    }
}
BENCHMARK(BM_SpeechTick);

}  // namespace
