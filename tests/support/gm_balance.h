#pragma once
// A General MIDI score rendered side by side by Pianola with the starter bank
// and by FluidSynth with the FluidR3 GM soundfont, and measured as a listener
// compares two mixes: the loudness of each, each channel's share of the mix,
// each drum kit piece's share, and each octave band's share of the energy.
//
// A share is 10 log10(part / mix) of K-weighted energy, the part rendered
// alone: the score with only that channel's notes (or only one kit piece's
// notes of channel 10), every other event kept. The bands are the octaves
// around 63 Hz to 16 kHz, each [fc / sqrt 2, fc sqrt 2], as shares of the
// whole render's energy.
#include <array>
#include <string>
#include <vector>

#include "songs/midi_file.h"

constexpr const char* kFluidSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kBalanceBands = 9;
constexpr std::array<double, kBalanceBands> kBalanceBandCentres = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// The first `frames` of the score compiled with the starter bank and played
// at 44100 Hz (empty with `error` set when it does not compile).
std::vector<float> balanceRenderPianola(const MidiFile& score, size_t frames, std::string& error);

// True when fluidsynth and the soundfont are installed.
bool balanceReferenceAvailable();

struct BalancePart {
    std::string name;                   // "ch 3 (string ensemble 1)", "kit: snare"
    double fluidDb = 0, pianolaDb = 0;  // shares of the mix
    double pianolaPeakDb = 0;           // the part's peak alone, dBFS
    // The part's octave bands as shares of its own energy (dB), from its
    // mean spectrum: where in frequency its difference lies.
    std::array<double, kBalanceBands> fluidBands{}, pianolaBands{};
};

struct BalanceReport {
    std::string name;
    double fluidLufs = 0, pianolaLufs = 0;  // integrated loudness of the mixes
    std::vector<BalancePart> channels, kit;
    std::array<double, kBalanceBands> fluidBands{}, pianolaBands{};  // shares in dB
};

// Renders the first `seconds` of the score both ways and measures them.
// Parts whose share is below -30 dB in both renders are left out: nobody
// hears their balance. Empty name on failure, with `error` set.
BalanceReport balanceMeasure(const MidiFile& score, const std::string& name, double seconds, std::string& error);

// The largest difference, Pianola minus FluidSynth, in magnitude (signed);
// bands below -30 dB in both renders do not count, as parts do not.
double balanceLargest(const std::vector<BalancePart>& parts, std::string* which = nullptr);
double balanceLargestBand(const BalanceReport& r, double* centre = nullptr);

// Scores that exercise every family: the eight programs of GM family 0 to 15
// (program family x 8 to family x 8 + 7, in the family's own register) each
// alone for two bars and then together; and a drum kit with every piece, a
// bass and a piano. 36 s and 16 s at 120 bpm.
MidiFile balanceFamilyScore(int family);
MidiFile balanceDrumScore();

// One program alone (GM volume, expression and velocity at 127, in its
// family's register), and one drum group's notes alone, for levels.
MidiFile balanceSoloScore(int program);
MidiFile balanceDrumGroupScore(int group);

// One score alone both ways, its first `seconds`: pianolaDb is 10 log10 of
// Pianola's K-weighted energy over FluidSynth's (fluidDb 0), the bands each
// render's own (empty name with `error` set on failure).
BalancePart balanceSolo(const MidiFile& score, const std::string& name, double seconds, std::string& error);
