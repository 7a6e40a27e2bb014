#pragma once
// Loudness and true peak of stereo renders as broadcast and streaming meters
// read them (ITU-R BS.1770, EBU R128): K-weighting, mean square over 400 ms
// blocks every 100 ms, summed over the two channels, and the gates.
//
// Every function takes interleaved stereo float samples (frame i is the pair
// 2i, 2i + 1) and works in double precision.
#include <cstddef>
#include <vector>

// The K-weighting filter as two biquads (b0 b1 b2 over a0 = 1, a1 a2): a high
// shelf of about +4 dB above 2 kHz (the head's effect) and a high-pass near
// 38 Hz. Made for any rate from their analog prototypes; at 48000 Hz these
// are the coefficients published with the measurement.
struct Biquad {
    double b0, b1, b2, a1, a2;
};
struct KWeighting {
    Biquad shelf, highPass;
};
KWeighting loudnessKWeighting(int sampleRate);

// Loudness in LUFS of a summed mean square z: -0.691 + 10 log10(z).
double loudnessOf(double meanSquare);

// Sample frames in the 100 ms hop by which windows advance.
size_t loudnessHopFrames(int sampleRate);

// Mean square of the K-weighted signal, left plus right, over windows of
// `window` hops of 100 ms each, starting every hop (4: the 400 ms gating
// blocks; 30: the 3 s short-term windows). Only whole windows count.
std::vector<double> loudnessWindows(const std::vector<float>& stereo, int sampleRate, int window);

// Integrated loudness in LUFS: the 400 ms blocks above -70 LUFS (absolute
// gate), then those also above their own loudness minus 10 LU (relative
// gate), averaged in power. -HUGE_VAL when no block passes.
double loudnessIntegrated(const std::vector<float>& stereo, int sampleRate);

// Short-term loudness in LUFS: one value per 3 s window, every 100 ms.
std::vector<double> loudnessShortTerm(const std::vector<float>& stereo, int sampleRate);

// True peak in dBTP: the largest magnitude of either channel after 4 times
// oversampling (windowed-sinc interpolation), so that peaks between the
// samples count.
double truePeakDb(const std::vector<float>& stereo);
