/*
 * Both spectrum functions slide a Hann-windowed 4096-point FFT over interleaved stereo in steps of
 * 1024 frames and add up squared magnitudes without normalising them. One sorts the power into
 * spans, split into band and total, and the other averages it per bin. Each call makes its own
 * FFTW plan and buffers and frees them before returning. The sums carry the gain of window and
 * transform, so they are meant for ratios such as the share in dB.
 */
#include "support/band_energy.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

std::vector<BandEnergy> bandEnergies(const std::vector<float>& stereo, int sampleRate, double low, double high,
                                     const std::vector<size_t>& bounds) {
    constexpr size_t kSize = 4096, kHop = kSize / 4;
    std::vector<BandEnergy> spans(bounds.size() < 2 ? 0 : bounds.size() - 1);
    if (spans.empty()) return spans;
    std::vector<double> window(kSize);
    for (size_t n = 0; n < kSize; ++n) window[n] = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / kSize);
    const double binHz = static_cast<double>(sampleRate) / kSize;
    // Rounding inward keeps just the bins that lie inside the band: at 44100 Hz a bin is about
    // 10.77 Hz wide, so 100 to 200 Hz takes bins 10 to 18.
    const size_t firstBin = static_cast<size_t>(std::ceil(low / binHz));
    const size_t lastBin = std::min(kSize / 2, static_cast<size_t>(std::floor(high / binHz)));

    double* in = fftw_alloc_real(kSize);
    fftw_complex* out = fftw_alloc_complex(kSize / 2 + 1);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(kSize), in, out, FFTW_ESTIMATE);
    // Frames start a whole window before the signal and end after it, so that
    // every sample is covered by four frames.
    const long frames = static_cast<long>(stereo.size() / 2);
    size_t span = 0;
    for (long start = -static_cast<long>(kSize); start < frames; start += kHop) {
        // The first frames have centres before the signal; without the clamp a negative centre
        // would turn into a huge size_t below and push the span to the last one.
        const long centre = std::max(0L, start + static_cast<long>(kSize / 2));
        while (span + 1 < spans.size() && static_cast<size_t>(centre) >= bounds[span + 1]) ++span;
        for (size_t c = 0; c < 2; ++c) {
            for (size_t n = 0; n < kSize; ++n) {
                const long i = start + static_cast<long>(n);
                in[n] = i < 0 || i >= frames ? 0.0 : window[n] * stereo[2 * i + c];
            }
            fftw_execute(plan);
            for (size_t k = 0; k <= kSize / 2; ++k) {
                // Bins other than 0 and kSize / 2 stand for their negative twin too.
                const double weight = k == 0 || k == kSize / 2 ? 1.0 : 2.0;
                const double power = weight * (out[k][0] * out[k][0] + out[k][1] * out[k][1]);
                spans[span].total += power;
                if (k >= firstBin && k <= lastBin) spans[span].band += power;
            }
        }
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    return spans;
}

double bandShareDb(const BandEnergy& e) { return 10.0 * std::log10(e.band / e.total); }

std::vector<double> meanPowerSpectrum(const std::vector<float>& stereo, size_t from, size_t to) {
    constexpr size_t kSize = 4096, kHop = kSize / 4;
    std::vector<double> spectrum(kSize / 2 + 1, 0.0);
    double* in = fftw_alloc_real(kSize);
    fftw_complex* out = fftw_alloc_complex(kSize / 2 + 1);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(kSize), in, out, FFTW_ESTIMATE);
    to = std::min(to, stereo.size() / 2);
    size_t count = 0;
    // Frames reaching past the end are left out, not padded: 0 to 8192 gives five, starting at 0,
    // 1024, 2048, 3072 and 4096.
    for (size_t start = from; start + kSize <= to; start += kHop, ++count)
        for (size_t c = 0; c < 2; ++c) {
            for (size_t n = 0; n < kSize; ++n)
                in[n] = (0.5 - 0.5 * std::cos(2.0 * M_PI * n / kSize)) * stereo[2 * (start + n) + c];
            fftw_execute(plan);
            for (size_t k = 0; k <= kSize / 2; ++k) spectrum[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
        }
    // The count is of frames, not channels, so the channels stay summed; a range too short for one
    // frame gives zeros instead of 0/0.
    for (double& p : spectrum) p /= std::max<size_t>(count, 1);
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    return spectrum;
}
