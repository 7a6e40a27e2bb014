#pragma once
// How much of a stereo signal's energy lies in a frequency band, measured by
// a short-time spectrum: 4096-point frames under a periodic Hann window every
// 1024 frames (the squared windows then add up to the same weight
// everywhere), the power of both channels summed per bin.
#include <cstddef>
#include <vector>

struct BandEnergy {
    double band = 0;   // energy in the band
    double total = 0;  // energy at all frequencies
};

// The energies of consecutive spans of the signal: span j runs from frame
// bounds[j] to bounds[j + 1] (bounds rising, the first 0, the last the
// signal's length; a spectrum frame belongs to the span of its centre). The
// band is [low, high] Hz.
std::vector<BandEnergy> bandEnergies(const std::vector<float>& stereo, int sampleRate, double low, double high,
                                     const std::vector<size_t>& bounds);

// 10 log10(band / total): the band's share of the energy in dB.
double bandShareDb(const BandEnergy& e);

// The mean power spectrum of frames `from` to `to` of a stereo signal: the
// 4096-point frames above that lie wholly within them, both channels
// summed; bin k stands for k x sampleRate / 4096 Hz (0 to 2048).
std::vector<double> meanPowerSpectrum(const std::vector<float>& stereo, size_t from, size_t to);
