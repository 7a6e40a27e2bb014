// pianola-gm-balance: the starter bank's balance against FluidSynth, per
// score: the loudness of both mixes and the largest differences of channel
// shares, kit piece shares and octave bands (Pianola minus FluidSynth, dB).
//
//   pianola-gm-balance [--seconds S] [--families] [--family N] [--parts] FILE.mid...
//
// --families adds the scores written for every GM family and the drum kit,
// --family N one of them (0 to 15, 16 the drum kit); --parts prints every
// part's shares and octave bands under its score's line; --calibrate
// prints every program's and drum group's level against FluidSynth instead,
// and --profile [P... | dG...] the octave bands of programs or drum groups
// alone.
#include <algorithm>
#include <array>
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

// One line of octave bands: the shares themselves, or their difference
// from `reference`.
void printBands(const char* label, const std::array<double, kBalanceBands>& bands,
                const std::array<double, kBalanceBands>* reference) {
    std::printf("      %-7s", label);
    for (size_t b = 0; b < kBalanceBands; ++b)
        std::printf(" %5g:%+6.1f", kBalanceBandCentres[b], bands[b] - (reference ? (*reference)[b] : 0.0));
    std::printf("\n");
}

void printRow(const BalanceReport& r, bool parts) {
    std::string ch, kit;
    double centre = 0;
    const double dc = balanceLargest(r.channels, &ch), dk = balanceLargest(r.kit, &kit);
    const double db = balanceLargestBand(r, &centre);
    std::printf("%-22s %7.1f %7.1f  %+6.1f %-30s %+6.1f %-16s %+6.1f @%g Hz\n", r.name.c_str(), r.fluidLufs,
                r.pianolaLufs, dc, ch.c_str(), dk, kit.c_str(), db, centre);
    if (!parts) return;
    // Under each part its own octave bands (shares of its own energy):
    // FluidSynth's, and Pianola's difference from them.
    for (const auto* list : {&r.channels, &r.kit})
        for (const BalancePart& p : *list) {
            std::printf("    %-34s fluid %6.1f  pianola %6.1f  diff %+5.1f  (peak %+.1f dBFS)\n", p.name.c_str(),
                        p.fluidDb, p.pianolaDb, p.pianolaDb - p.fluidDb, p.pianolaPeakDb);
            printBands("fluid", p.fluidBands, nullptr);
            printBands("diff", p.pianolaBands, &p.fluidBands);
        }
    printBands("mix", r.pianolaBands, &r.fluidBands);
}

// The score written for GM family f (0 to 15), or the drum kit's (16).
Score familyScore(int f) {
    if (f == 16) return {"drum kit", balanceDrumScore(), 16};
    return {"family " + std::to_string(f), balanceFamilyScore(f), 36};
}

// Program p alone (0 to 127) or drum group p - 128, both ways.
BalancePart soloOf(int p, std::string& error) {
    if (p < 128) return balanceSolo(balanceSoloScore(p), gmProgramName(p), 6.0, error);
    return balanceSolo(balanceDrumGroupScore(p - 128), gmDrumGroupName(static_cast<DrumGroup>(p - 128)), 4.0, error);
}

// The octave bands of the programs (0 to 127) and drum groups (128 on) that
// `which` names, each alone as the level calibration plays it.
int profile(const std::vector<int>& which) {
    for (int p : which) {
        std::string error;
        const BalancePart solo = soloOf(p, error);
        if (solo.name.empty()) {
            std::fprintf(stderr, "pianola-gm-balance: %s\n", error.c_str());
            return 2;
        }
        std::printf("%3d %-28s level %+5.1f dB (peak %+.1f dBFS)\n", p, solo.name.c_str(), solo.pianolaDb,
                    solo.pianolaPeakDb);
        printBands("fluid", solo.fluidBands, nullptr);
        printBands("diff", solo.pianolaBands, &solo.fluidBands);
        std::fflush(stdout);
    }
    return 0;
}

// Every program's and drum group's level against FluidSynth's, and the
// level table entries (half decibels) that would bring each to the median.
int calibrate() {
    std::vector<double> levels;
    for (int p = 0; p < 128 + kDrumGroups; ++p) {
        std::string error;
        const BalancePart solo = soloOf(p, error);
        if (solo.name.empty()) {
            std::fprintf(stderr, "pianola-gm-balance: %s\n", error.c_str());
            return 2;
        }
        levels.push_back(solo.pianolaDb);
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
        } else if (!std::strcmp(argv[i], "--profile")) {
            // The rest: program numbers, "d" and a group number for a drum
            // group, or nothing for all.
            std::vector<int> which;
            for (++i; i < argc; ++i) {
                const bool drum = argv[i][0] == 'd';
                const int n = std::atoi(argv[i] + (drum ? 1 : 0));
                if (n < 0 || n >= (drum ? kDrumGroups : 128)) {
                    std::fprintf(stderr, "pianola-gm-balance: --profile: no program or drum group %s\n", argv[i]);
                    return 2;
                }
                which.push_back(drum ? 128 + n : n);
            }
            if (which.empty())
                for (int p = 0; p < 128 + kDrumGroups; ++p) which.push_back(p);
            return balanceReferenceAvailable() ? profile(which) : 2;
        } else if (!std::strcmp(argv[i], "--parts")) {
            parts = true;
        } else if (!std::strcmp(argv[i], "--families")) {
            for (int f = 0; f <= 16; ++f) scores.push_back(familyScore(f));
        } else if (!std::strcmp(argv[i], "--family") && i + 1 < argc) {
            const int f = std::atoi(argv[++i]);
            if (f < 0 || f > 16) {
                std::fprintf(stderr, "pianola-gm-balance: --family takes 0 to 16, not %s\n", argv[i]);
                return 2;
            }
            scores.push_back(familyScore(f));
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
