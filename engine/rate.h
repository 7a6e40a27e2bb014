#pragma once
// Constants derived from the sample rate, computed once by engineInit and
// shared process-wide by every unit (one engine instance is in use at a time).
#include <cstdint>

struct RateConstants {
    float middleCStep;   // phase step of note 60: 261.6255798 * 2^31 / sr
    float rateScale;     // 44100 / sr, scales per-sample coefficients
    float boostSin;      // sin(2*pi*150 / sr), bass boost shelf at 150 Hz
    float boostCos;      // cos(2*pi*150 / sr)
    int32_t frameSize;   // control frame in samples: 128 at 44100 Hz
    float invFrameSize;  // 1 / frameSize
    float dcCoefficient; // DC blocker pole: 1 - 126 / sr
};

// Largest frame the scratch buffers hold (frameSize 280 at 96468 Hz).
constexpr int kMaxFrameSize = 280;

extern RateConstants gRate;

// Fills rc for the sample rate sr (Hz). Each value is computed in double and
// rounded once to float when stored.
void rateConstantsCompute(RateConstants& rc, int32_t sampleRate);
