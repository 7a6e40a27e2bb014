// Speech synthesizer cost per sample frame: one control tick and one 128-frame
// render per iteration, as the engine runs it at 44100 Hz.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/fpmode.h"
#include "speech/speech.h"

namespace {

constexpr int kFrame = 128;

void BM_SpeechRender(benchmark::State& state) {
    FpModeGuard guard;
    static SpeechSynth s;
    s = SpeechSynth{};
    speechInit(s, 44100);
    speechReset(s);
    const char* texts[kSpeechTexts] = {"DHAX kwIHk br4AHUHn fAAks jAHmps OWvER DHAX lEYzIY dAAg "};
    speechSetTextTable(s, texts);

    // A 110 Hz saw as the channel's voice signal.
    float source[2 * kFrame * 4];
    for (int i = 0; i < kFrame * 4; ++i) source[2 * i] = source[2 * i + 1] = (i % 401) / 200.5f - 1.0f;
    float buffer[2 * kFrame];
    int block = 0;
    for (auto _ : state) {
        std::memcpy(buffer, source + 2 * kFrame * block, sizeof buffer);
        block = (block + 1) & 3;
        speechTick(s);
        speechRender(s, buffer, kFrame);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrame,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
