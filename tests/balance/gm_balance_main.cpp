// pianola-gm-balance: the starter bank's balance against FluidSynth, per
// score: the loudness of both mixes and the largest differences of channel
// shares, kit piece shares and octave bands (Pianola minus FluidSynth, dB).
//
//   pianola-gm-balance [--seconds S] [--families] [--parts] FILE.mid...
//
// --families adds the scores written for every GM family and the drum kit;
// --parts prints every part's shares under its score's line; --calibrate
// prints every program's and drum group's level against FluidSynth instead.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/input_file.h"
#include "songs/gm_bank.h"
#include "support/gm_balance.h"

namespace {

struct Score {
    std::string name;
    MidiFile midi;
    double seconds;
};

void printRow(const BalanceReport& r, bool parts) {
    std::string ch, kit;
    double centre = 0;
    const double dc = balanceLargest(r.channels, &ch), dk = balanceLargest(r.kit, &kit);
    const double db = balanceLargestBand(r, &centre);
    std::printf("%-22s %7.1f %7.1f  %+6.1f %-30s %+6.1f %-16s %+6.1f @%g Hz\n", r.name.c_str(), r.fluidLufs,
                r.pianolaLufs, dc, ch.c_str(), dk, kit.c_str(), db, centre);
    if (!parts) return;
    for (const auto* list : {&r.channels, &r.kit})
        for (const BalancePart& p : *list)
            std::printf("    %-34s fluid %6.1f  pianola %6.1f  diff %+5.1f  (peak %+.1f dBFS; top %.1f / %.1f)\n",
                        p.name.c_str(), p.fluidDb, p.pianolaDb, p.pianolaDb - p.fluidDb, p.pianolaPeakDb, p.fluidTopDb,
                        p.pianolaTopDb);
    if (parts) {
        std::printf("    bands");
        for (int b = 0; b < kBalanceBands; ++b)
            std::printf(" %g:%+.1f", kBalanceBandCentres[size_t(b)],
                        r.pianolaBands[size_t(b)] - r.fluidBands[size_t(b)]);
        std::printf("\n");
    }
}

// Every program's and drum group's level against FluidSynth's, and the
// level table entries (half decibels) that would bring each to the median.
int calibrate() {
    std::vector<double> levels;
    std::string error;
    for (int p = 0; p < 128 + kDrumGroups && error.empty(); ++p)
        levels.push_back(p < 128 ? balanceLevelDb(balanceSoloScore(p), 6.0, error)
                                 : balanceLevelDb(balanceDrumGroupScore(p - 128), 4.0, error));
    if (!error.empty()) {
        std::fprintf(stderr, "pianola-gm-balance: %s\n", error.c_str());
        return 2;
    }
    std::vector<double> sorted(levels.begin(), levels.begin() + 128);
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[64];
    std::printf("median level against FluidSynth: %+.1f dB\n", median);
    for (size_t p = 0; p < levels.size(); ++p)
        std::printf("%s %3zu %+6.1f dB  correction %+4d\n", p < 128 ? "program" : "drum   ", p < 128 ? p : p - 128,
                    levels[p], static_cast<int>(std::lround(2 * (median - levels[p]))));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    bool parts = false;
    std::vector<Score> scores;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--calibrate")) {
            return balanceReferenceAvailable() ? calibrate() : 2;
        } else if (!std::strcmp(argv[i], "--parts")) {
            parts = true;
        } else if (!std::strcmp(argv[i], "--families")) {
            for (int f = 0; f < 16; ++f) scores.push_back({"family " + std::to_string(f), balanceFamilyScore(f), 36});
            scores.push_back({"drum kit", balanceDrumScore(), 16});
        } else {
            std::vector<uint8_t> bytes;
            std::string error;
            MidiFile midi;
            if (!inputRead(argv[i], kMidiFileInput, bytes, error) ||
                !midiFileRead(bytes.data(), bytes.size(), argv[i], midi, error)) {
                std::fprintf(stderr, "pianola-gm-balance: %s\n", error.c_str());
                return 2;
            }
            const char* slash = std::strrchr(argv[i], '/');
            scores.push_back({slash ? slash + 1 : argv[i], std::move(midi), seconds});
        }
    }
    if (!balanceReferenceAvailable()) {
        std::fprintf(stderr, "pianola-gm-balance: fluidsynth or %s is missing\n", kFluidSoundFont);
        return 2;
    }
    std::printf("%-22s %7s %7s  %-37s %-23s %s\n", "score", "fluid", "pianola", "largest channel diff",
                "largest kit diff", "largest band diff");
    std::printf("%-22s %7s %7s\n", "", "LUFS", "LUFS");
    for (const Score& s : scores) {
        std::string error;
        const BalanceReport r = balanceMeasure(s.midi, s.name, s.seconds, error);
        if (r.name.empty()) {
            std::fprintf(stderr, "pianola-gm-balance: %s: %s\n", s.name.c_str(), error.c_str());
            return 2;
        }
        printRow(r, parts);
        std::fflush(stdout);
    }
    return 0;
}
