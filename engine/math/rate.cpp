#include "engine/math/rate.h"

#include <cmath>

#include "engine/math/dsp.h"
#include "engine/math/exactmath.h"
#include "engine/math/fpmode.h"

RateConstants gRate{};

void rateConstantsCompute(RateConstants& rc, int32_t sampleRate) {
    const double sr = static_cast<double>(sampleRate);
    // The tuning and 2*pi constants are single-precision values used at full
    // width: 261.6255798 and 6.2831855.
    const double middleC = static_cast<double>(261.62558f);
    const double twoPi = static_cast<double>(kTwoPi);
    rc.middleCStep = static_cast<float>(middleC * 2147483648.0 / sr);
    rc.rateScale = static_cast<float>(44100.0 / sr);
    rc.boostSin = static_cast<float>(crSin(twoPi * 150.0 / sr));
    rc.boostCos = static_cast<float>(crCos(twoPi * 150.0 / sr));
    rc.frameSize = roundToInt(128.0 * sr / 44100.0 + 0.5);
    rc.invFrameSize = static_cast<float>(1.0 / rc.frameSize);
    // The blocker's pole stays in 0..1 (rates below 126 Hz would pass it).
    const double dc = 1.0 - 126.0 / sr;
    rc.dcCoefficient = static_cast<float>(dc > 0.0 ? dc : 0.0);
}
