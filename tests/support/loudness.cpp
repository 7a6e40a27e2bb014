#include "support/loudness.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAbsoluteGate = -70.0;  // LUFS
constexpr double kRelativeGate = -10.0;  // LU below the absolutely gated loudness

// Direct form I over one channel of interleaved stereo, in place.
void biquadRun(const Biquad& f, std::vector<double>& x) {
    for (size_t c = 0; c < 2; ++c) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = c; i < x.size(); i += 2) {
            const double y = f.b0 * x[i] + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y;
            x[i] = y;
        }
    }
}

// Mean square, left plus right, of every 100 ms hop of the K-weighted signal.
std::vector<double> hopPowers(const std::vector<float>& stereo, int sampleRate) {
    const KWeighting k = loudnessKWeighting(sampleRate);
    std::vector<double> x(stereo.begin(), stereo.end());
    biquadRun(k.shelf, x);
    biquadRun(k.highPass, x);
    const size_t hop = loudnessHopFrames(sampleRate);
    std::vector<double> hops(x.size() / 2 / hop);
    for (size_t h = 0; h < hops.size(); ++h) {
        double sum = 0;
        for (size_t i = 2 * h * hop; i < 2 * (h + 1) * hop; ++i) sum += x[i] * x[i];
        hops[h] = sum / static_cast<double>(hop);
    }
    return hops;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double z : v) sum += z;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

}  // namespace

KWeighting loudnessKWeighting(int sampleRate) {
    // Bilinear transforms, prewarped at f0, of a high shelf (f0 = 1681.97 Hz,
    // +4.0 dB, Q 0.7072) and a second-order high-pass (f0 = 38.135 Hz,
    // Q 0.5003), the analog filters behind the 48 kHz coefficients.
    KWeighting k{};
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double K = std::tan(M_PI * f0 / sampleRate);
        const double vh = std::pow(10.0, gainDb / 20.0), vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + K / q + K * K;
        k.shelf = {(vh + vb * K / q + K * K) / a0, 2.0 * (K * K - vh) / a0, (vh - vb * K / q + K * K) / a0,
                   2.0 * (K * K - 1.0) / a0, (1.0 - K / q + K * K) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double K = std::tan(M_PI * f0 / sampleRate);
        const double a0 = 1.0 + K / q + K * K;
        k.highPass = {1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / q + K * K) / a0};
    }
    return k;
}

double loudnessOf(double meanSquare) { return -0.691 + 10.0 * std::log10(meanSquare); }

size_t loudnessHopFrames(int sampleRate) { return static_cast<size_t>(std::lround(sampleRate * 0.1)); }

std::vector<double> loudnessWindows(const std::vector<float>& stereo, int sampleRate, int window) {
    const std::vector<double> hops = hopPowers(stereo, sampleRate);
    std::vector<double> windows;
    for (size_t h = 0; h + window <= hops.size(); ++h) {
        double sum = 0;
        for (int j = 0; j < window; ++j) sum += hops[h + j];
        windows.push_back(sum / window);
    }
    return windows;
}

double loudnessIntegrated(const std::vector<float>& stereo, int sampleRate) {
    const std::vector<double> blocks = loudnessWindows(stereo, sampleRate, 4);
    std::vector<double> passed;
    for (double z : blocks) {
        if (loudnessOf(z) > kAbsoluteGate) passed.push_back(z);
    }
    if (passed.empty()) return -HUGE_VAL;
    const double relative = loudnessOf(mean(passed)) + kRelativeGate;
    std::erase_if(passed, [&](double z) { return loudnessOf(z) <= relative; });
    return loudnessOf(mean(passed));
}

std::vector<double> loudnessShortTerm(const std::vector<float>& stereo, int sampleRate) {
    std::vector<double> values = loudnessWindows(stereo, sampleRate, 30);
    for (double& v : values) v = loudnessOf(v);
    return values;
}

double truePeakDb(const std::vector<float>& stereo) {
    // The three points between each pair of samples, at a quarter, a half and
    // three quarters, from a sinc over 2 x 16 samples under a Kaiser window
    // (beta 8), each phase scaled to unit gain at 0 Hz. Its passband is flat
    // to 0.01 dB up to about 0.4 times the sample rate.
    constexpr int kHalf = 16, kPhases = 4;
    constexpr double kBeta = 8.0;
    double taps[kPhases][2 * kHalf];
    for (int p = 1; p < kPhases; ++p) {
        double sum = 0;
        for (int j = 0; j < 2 * kHalf; ++j) {
            const double t = (j - kHalf + 1) - static_cast<double>(p) / kPhases;  // sample offset from the point
            const double r = t / kHalf;
            const double window =
                std::cyl_bessel_i(0.0, kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / std::cyl_bessel_i(0.0, kBeta);
            taps[p][j] = window * std::sin(M_PI * t) / (M_PI * t);
            sum += taps[p][j];
        }
        for (double& tap : taps[p]) tap /= sum;
    }
    const size_t frames = stereo.size() / 2;
    double peak = 0;
    std::vector<double> x(frames + 2 * kHalf, 0.0);  // one channel, silence around it
    for (size_t c = 0; c < 2; ++c) {
        for (size_t n = 0; n < frames; ++n) x[n + kHalf] = stereo[2 * n + c];
        for (size_t n = 0; n < frames; ++n) {
            const double* window = &x[n + 1];  // samples n - 15 .. n + 16
            peak = std::max(peak, std::fabs(window[kHalf - 1]));
            for (int p = 1; p < kPhases; ++p) {
                double y = 0;
                for (int j = 0; j < 2 * kHalf; ++j) y += taps[p][j] * window[j];
                peak = std::max(peak, std::fabs(y));
            }
        }
    }
    return 20.0 * std::log10(peak);
}
