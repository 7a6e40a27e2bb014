#pragma once
// Applies a bank's score map (score_map.h) to a score before it is compiled.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "songs/controller_map.h"
#include "songs/midi_file.h"
#include "songs/patch_bank.h"
#include "songs/score_map.h"

// Visits every event of a score, track by track (tracks from 0), each in
// file order.
using ScoreEvents = std::function<void(const std::function<void(size_t track, const MidiEvent& e)>& visit)>;

// What a score map does to each event of the score, decided from the whole
// score by scoreAdaptPrepare: applied event by event, as a reader takes
// them, so that the adapted score need not be held.
class ScoreAdapter {
public:
    // What the map drops, counted for the warnings.
    struct Drops {
        std::array<std::map<int, size_t>, 16> controllers;  // channel -> controller -> count
        std::array<size_t, 16> own{};                       // events of channels that play drums now
        size_t kitChanges = 0;
        std::map<int, size_t> unmappedKeys;  // drum notes no group plays -> count
    };
    // Appends what `e` becomes: nothing, itself changed, or several events
    // (a drum controller goes to every drum channel). Counts into `drops`.
    void apply(const MidiEvent& e, std::vector<MidiEvent>& out, Drops* drops) const;
    // The events at tick 0 before the first track's own: drum patches and
    // controllers' start values.
    const std::vector<MidiEvent>& start() const { return start_; }
    // The channel channel 16's part moves to, -1 when it stays.
    int singerMove() const { return singerMove_; }
    // How many of the warnings scoreAdaptPrepare gave, the first ones, say
    // what changes the sound (a part moved, notes dropped).
    size_t soundWarnings() const { return soundWarnings_; }

private:
    void applyOnChannel(const MidiEvent& e, bool moved, std::vector<MidiEvent>& out, Drops* drops) const;
    friend bool scoreAdaptPrepare(const ScoreEvents&, const ScoreMap&, bool, std::vector<BankPatch>&,
                                  const std::vector<BankPatch>&, const std::string&, const std::string&,
                                  std::vector<std::string>&, std::vector<std::string>&, ScoreAdapter&);
    const ScoreMap* map_ = nullptr;
    ControllerMap controllers_;
    bool drums_ = false;
    int drumChannel_ = -1;
    std::array<int, 128> groupOf_{};
    std::vector<int> groupChannel_, drumChannels_;
    std::vector<int> claimed_;  // channels that take the drums or channel 16's part
    int singerMove_ = -1;
    size_t soundWarnings_ = 0;
    std::array<bool, 16> notes_{};
    std::map<int, uint8_t> programOf_;
    std::vector<MidiEvent> start_;
};

// Score controllers the compiler reads itself, which the adapter passes on
// as kScoreFolded | number: volume and expression under the map's levels,
// RPN selection and data entry under its pitch bend.
constexpr uint8_t kScoreFolded = 0x80;
constexpr uint8_t kScoreDataEntry = 6, kScoreVolume = 7, kScoreExpression = 11, kScoreDataEntryFine = 38,
                  kScoreRpnFine = 100, kScoreRpn = 101;
bool scoreControllerFolded(const ScoreMap& map, uint8_t controller);

// The drum map's groups: the listed ones in order, then the one that plays
// the notes they leave out (the map's `other` patch); and each note's group,
// -1 for none. No groups without a drum channel.
void scoreDrumGroups(const ScoreMap& map, std::vector<ScoreDrumGroup>& groups, std::array<int, 128>& groupOf);

// The patch a drum group plays: the bank's patch of its name (`ofBank`), or
// else the base of that name. Null, with a located error, when no patch or
// several have the name.
const BankPatch* scoreDrumPatch(const ScoreDrumGroup& group, const std::vector<BankPatch>& patches,
                                const std::vector<BankPatch>& bases, const std::string& bankName, bool& ofBank,
                                std::string& error);

// Chooses the patches the song carries and how each event changes, from
// the score as `eachEvent` visits it (see scoreAdapt), and gives the
// warnings of what is dropped. `map` must outlive `adapter`. Without a
// `singer` (a bank with speech texts), channel 16's part moves to the
// lowest channel the score leaves free.
bool scoreAdaptPrepare(const ScoreEvents& eachEvent, const ScoreMap& map, bool singer, std::vector<BankPatch>& patches,
                       const std::vector<BankPatch>& bases, const std::string& scoreName, const std::string& bankName,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings, ScoreAdapter& adapter);

// Adapts `score` in place to `map` and chooses the patches the song carries.
// `patches` holds the bank's patches in program order and receives the
// song's; `bases` are the bank's patches without a program, which the drum
// map may name too. A drum patch without a program takes the next program
// after the highest one. Warnings say where each drum group went and what
// was dropped. False, with located errors, when a patch the drum map names
// is not in the bank, a played program has no patch, or the programs run
// out.
bool scoreAdapt(MidiFile& score, const ScoreMap& map, bool singer, std::vector<BankPatch>& patches,
                const std::vector<BankPatch>& bases, const std::string& scoreName, const std::string& bankName,
                std::vector<std::string>& errors, std::vector<std::string>& warnings);
