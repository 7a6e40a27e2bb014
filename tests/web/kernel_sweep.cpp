// Runs the engine's numeric kernels and the set-up code that derives
// coefficients from them over dense grids of their inputs and prints one
// line per kernel: its name, the number of results and a digest of their
// bits. Built natively and as WebAssembly; the browser test compares the
// two outputs, so a kernel whose result depends on the C library (glibc on
// one side, musl on the other) or on the compiler shows by name.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/units/distortion.h"
#include "engine/math/exactmath.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"
#include "speech/formant.h"
#include "speech/speech.h"

namespace {

// FNV-1a over the bytes of every result.
struct Digest {
    const char* name;
    uint64_t hash = 1469598103934665603ull;
    uint64_t count = 0;

    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
        ++count;
    }
    template <class T>
    void add(const T& v) {
        bytes(&v, sizeof v);
    }
    void print() const {
        std::printf("%-24s %9llu %016llx\n", name, static_cast<unsigned long long>(count),
                    static_cast<unsigned long long>(hash));
    }
};

// Every float from `from` up to `to`, in steps of `stride` bit patterns
// (within one sign).
template <class F>
void floats(float from, float to, uint32_t stride, F f) {
    uint32_t a, b;
    std::memcpy(&a, &from, 4);
    std::memcpy(&b, &to, 4);
    if (a > b) std::swap(a, b);
    for (uint64_t u = a; u <= b; u += stride) {
        float x;
        const uint32_t bits = static_cast<uint32_t>(u);
        std::memcpy(&x, &bits, 4);
        f(x);
    }
}

}  // namespace

int main() {
    Digest pow2{"Pow2"}, calc{"CalcFreq"}, calcWide{"CalcFreqWide"}, powxy{"PowXY"}, pow2d{"Pow2d"}, powxyd{"PowXYd"},
        sine{"FastSin"}, atan{"FastAtan"}, rates{"rateConstantsCompute"}, reson{"resonatorSet"},
        resonPrecise{"resonatorSetPrecise"}, dist{"distSet"}, exact{"crExp..crAtan"}, exactf{"crExpf crCosf crExp2f"},
        rounded{"mulRounded addRounded"};

    // The exact functions behind them, over wide ranges of their arguments.
    for (float sign : {1.0f, -1.0f})
        floats(sign * 1e-7f, sign * 700.0f, 977, [&](float f) {
            const double x = static_cast<double>(f) * 1.0000000001;
            exact.add(crExp(x));
            exact.add(crExp2(x));
            exact.add(crSin(x));
            exact.add(crCos(x));
            exact.add(crAtan(x));
            if (x > 0.0) exact.add(crLog2(x));
            exactf.add(crExpf(f * 0.125f));
            exactf.add(crCosf(f));
            exactf.add(crExp2f(f * 0.125f));
            for (double c : {0.1, 1.0 / 3.0, 2.718281828459045, -1e-3}) {
                rounded.add(mulRounded(f, c));
                rounded.add(addRounded(f, c * 1e-3));
            }
        });

    // Exponents over the range parameters and modulation reach, and beyond.
    for (float sign : {1.0f, -1.0f})
        floats(sign * 1e-6f, sign * 140.0f, 61, [&](float x) {
            pow2.add(Pow2(x));
            pow2d.add(Pow2d(x));
        });
    for (int v = -4096; v <= 2 * 16384; ++v) {
        const float x = static_cast<float>(v) / 16384.0f;  // parameter / 128, 1/128 steps of a parameter
        calc.add(CalcFreq(x));
        calcWide.add(CalcFreqWide(x));
    }
    floats(1e-4f, 64.0f, 4099, [&](float x) {
        for (float y : {-3.0f, -1.5f, -0.37f, 0.25f, 0.5f, 0.7f, 1.3f, 2.0f, 3.1f}) {
            powxy.add(PowXY(x, y));
            powxyd.add(PowXYd(x, y));
        }
    });
    floats(0.0f, 2000.0f, 211, [&](float x) { sine.add(FastSin(x)); });
    for (float sign : {1.0f, -1.0f}) floats(sign * 1e-6f, sign * 1e4f, 211, [&](float x) { atan.add(FastAtan(x)); });

    for (int32_t sr = 1; sr <= 96468; ++sr) {
        RateConstants rc;
        rateConstantsCompute(rc, sr);
        rates.add(rc);
    }

    static SpeechSynth speech;
    for (int32_t sr : {8000, 22050, 44100, 48000, 96000}) {
        speechInit(speech, sr);
        for (int f = 0; f <= 12000; f += 3) {
            for (int w = 20; w <= 4000; w += 45) {
                ResonatorCoefficients rc{};
                resonatorSet(rc, static_cast<float>(f) + 0.5f, static_cast<float>(w), 1.0f);
                reson.add(rc);
                ResonatorCoefficients precise{};
                resonatorSetPrecise(precise, f + 0.25, w + 0.5, 1.5);
                resonPrecise.add(precise);
            }
        }
    }

    // Every mode at gains on a 3/8 grid, with a few levels and biases (the
    // filter modes read the rate constants).
    rateConstantsCompute(gRate, 44100);
    for (int mode = 0; mode < DistModeCount; ++mode) {
        for (int g = 0; g <= 128 * 8; g += 3) {
            for (float a : {1.0f, 40.0f, 64.0f, 100.0f, 127.0f}) {
                for (float b : {0.0f, 64.0f, 127.0f}) {
                    Distortion d{};
                    distInit(d);
                    const float params[4] = {static_cast<float>(mode), static_cast<float>(g) / 8.0f, a, b};
                    distSet(d, params);
                    dist.add(d.inputGain);
                    dist.add(d.outputGain);
                    dist.add(d.bias);
                    dist.add(d.crushScale);
                    dist.add(d.decimatorStep);
                }
            }
        }
    }

    for (const Digest* d : {&exact, &exactf, &rounded, &pow2, &calc, &calcWide, &powxy, &pow2d, &powxyd, &sine, &atan,
                            &rates, &reson, &resonPrecise, &dist})
        d->print();
    return 0;
}
