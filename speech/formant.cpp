// The formant tables and the resonator coefficients.
#include "engine/math/exactmath.h"
#include "speech/formant.h"

SpeechTables gSpeech;

void resonatorSet(ResonatorCoefficients& rc, float freq, float width, float gain) {
    const float r = crExpf(width * gSpeech.minusPiOverRate);
    rc.b = 2.0f * r * crCosf(freq * gSpeech.twoPiOverRate);
    rc.c = -(r * r);
    // Normalised so that the gain at 0 Hz, a / (1 - b - c), is exactly G.
    rc.a = gain * (1.0f - rc.b - rc.c);
}

void resonatorSetPrecise(ResonatorCoefficients& rc, double freq, double width, double gain) {
    const double r = crExp(width * static_cast<double>(gSpeech.minusPiOverRate));
    const double b = 2.0 * r * crCos(freq * static_cast<double>(gSpeech.twoPiOverRate));
    const double c = -(r * r);
    rc.b = static_cast<float>(b);
    rc.c = static_cast<float>(c);
    // From the rounded b and c, so that the gain at 0 Hz of the filter as it
    // runs, a / (1 - b - c), is G.
    rc.a = static_cast<float>(gain * (1.0 - static_cast<double>(rc.b) - static_cast<double>(rc.c)));
}
