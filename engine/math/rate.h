#pragma once
// Constants derived from the sample rate, computed once by engineInit and
// shared process-wide by every unit (one engine instance is in use at a time).
#include <cstdint>

struct RateConstants {
    float middleCStep;    // phase step of note 60: 261.6255798 * 2^31 / sr
    float rateScale;      // 44100 / sr, scales per-sample coefficients
    float boostSin;       // sin(2*pi*150 / sr), bass boost shelf at 150 Hz
    float boostCos;       // cos(2*pi*150 / sr)
    int32_t frameSize;    // control frame in samples: 128 at 44100 Hz
    float invFrameSize;   // 1 / frameSize
    float dcCoefficient;  // DC blocker pole: 1 - 126 / sr
};

// Hidden, as every symbol of the floors is: the constants bind inside the
// program or plugin that holds them, so position-independent code reads them
// directly rather than through the global offset table.
extern RateConstants gRate __attribute__((visibility("hidden")));

// A per-sample frequency coefficient given at 44100 Hz, scaled to the rate.
// Below 44100 Hz the scale can take it past the largest value the 44100 Hz
// design reaches (`top`: 1.0 for a filter cutoff at parameter 128) and on
// past the filters' stable bounds; it is held at top, which every filter
// that uses it keeps stable and which keeps the filter's character (cutoff
// at the same share of the rate as the top of the 44100 Hz range). At 44100
// Hz and above (scale 1 or less) every value passes unchanged.
inline float rateScaledCoefficient(float at44100, float top) {
    const float f = at44100 * gRate.rateScale;
    return f < top ? f : top;
}

// Largest frame the scratch buffers hold (frameSize 280 at 96468 Hz).
constexpr int kMaxFrameSize = 280;

// Fills rc for the sample rate sr (Hz). Each value is computed in double and
// rounded once to float when stored.
void rateConstantsCompute(RateConstants& rc, int32_t sampleRate);
