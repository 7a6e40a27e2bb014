#pragma once
// The score as the compiler reads it into a song's lists: the events of
// every channel with where each came from (for messages), the sustain pedal
// turned into note lengths, a bank's score map played (its levels, pitch
// bend and MIDI clock), and what is dropped counted for the warnings
// (score_build.cpp); then the checks of the lists against what the player
// can hold (score_checks.cpp). Used by the compiler (song_compile.cpp) only.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "player/player.h"
#include "songs/gm_controllers.h"
#include "songs/midi_file.h"
#include "songs/patch_bank.h"
#include "songs/channel_fold.h"
#include "songs/score_map.h"
#include "songs/song_builder.h"
#include "songs/sustain_pedal.h"

// Where an event came from: its track (from 1) and tick, for messages.
struct Origin {
    size_t track = 0;
    uint64_t tick = 0;
};

// Where each event of a list came from, in 2 bytes an event: its track
// (a file has at most 65535); the tick is the list's own, whose low 32 bits
// the list holds, with the high bits noted where they change.
class OriginList {
public:
    void reserve(size_t n) { tracks_.reserve(n); }
    void push(const Origin& o) {
        const auto high = static_cast<uint32_t>(o.tick >> 32);
        if (high != (highs_.empty() ? 0 : highs_.back().second)) highs_.emplace_back(tracks_.size(), high);
        tracks_.push_back(static_cast<uint16_t>(o.track));
    }
    // The origin of list[i].
    Origin at(size_t i, const std::vector<ChannelEvent>& list) const {
        const auto after = std::upper_bound(highs_.begin(), highs_.end(), i,
                                            [](size_t k, const std::pair<size_t, uint32_t>& h) { return k < h.first; });
        const uint64_t high = after == highs_.begin() ? 0 : std::prev(after)->second;
        return {tracks_[i], high << 32 | list[i].tick};
    }

private:
    std::vector<uint16_t> tracks_;
    std::vector<std::pair<size_t, uint32_t>> highs_;  // (first index, tick >> 32) where it changes
};

// One channel as it is being collected, with the origin of every event.
struct ChannelBuild {
    ChannelData data;
    OriginList noteOrigin, programOrigin, bendOrigin;
    std::array<OriginList, 7> controllerOrigin;
    SustainPedal pedal;                     // note ends waiting for it, in heldEnds
    std::vector<uint8_t> heldEnds;          // the pedal's storage, grown before it fills
    std::map<std::string, size_t> dropped;  // kind of event -> count
    std::array<uint8_t, 128> sounding{};    // notes struck and not yet ended, by key
    std::array<uint64_t, 128> struck{};     // the tick each key was last struck at
    // (tick, key): ends moved past their note's own tick, at most one a key
    std::vector<std::pair<uint64_t, uint8_t>> lateEnds;
    std::array<bool, 128> late{};
    size_t soundingNotes = 0;
    ChannelFold fold;  // under a score map's levels and pitch bend

    void note(const Origin& o, uint8_t key, uint8_t velocity) {
        data.notes.push_back({static_cast<uint32_t>(o.tick), key, velocity});
        noteOrigin.push(o);
    }

    // The pedal's ends become note ends at `o`.
    struct PedalEnds {
        ChannelBuild* channel;
        Origin origin;
    };
    static void pedalNoteEnd(void* context, uint8_t key) {
        const auto* t = static_cast<const PedalEnds*>(context);
        t->channel->note(t->origin, key, 0);
    }
    void pedalTo(const Origin& o, uint8_t value) {
        PedalEnds t{this, o};
        pedalSet(pedal, value, pedalNoteEnd, &t);
    }
    void pedalStrikes(const Origin& o, uint8_t key) {
        PedalEnds t{this, o};
        pedalStrike(pedal, key, pedalNoteEnd, &t);
    }
    // A note end, or false when the pedal holds it: every end a score gives
    // is held, the storage growing as it fills.
    bool pedalHolds(const Origin& o, uint8_t key) {
        if (pedal.down && pedal.count == pedal.capacity) {
            heldEnds.resize(std::max<size_t>(16, 2 * heldEnds.size()));
            pedal.keys = heldEnds.data();
            pedal.capacity = static_cast<int32_t>(heldEnds.size());
        }
        PedalEnds t{this, o};
        return pedalHoldsEnd(pedal, key, pedalNoteEnd, &t);
    }
};

struct GlobalBuild {
    GlobalEvent event;
    Origin origin;
    bool hasTempo, hasSignature;
    bool tempoFromBank = false;  // a [[song.change]] tempo, which may pass the player's limit
};

// The score's events, track by track, decoded from its bytes as they are
// taken (and changed by the bank's score map on the way): no more than one
// event a track is held at a time.
struct ScoreSource {
    virtual ~ScoreSource() = default;
    virtual size_t tracks() const = 0;
    // Every track from its first event again.
    virtual void rewind() = 0;
    // The next event of track t; false at its end.
    virtual bool next(size_t t, MidiEvent& e) = 0;
};

struct ScoreBuild {
    const std::string& name;
    std::vector<std::string>& errors;
    std::vector<std::string>& warnings;
    std::array<ChannelBuild, 16> channels;
    std::vector<GlobalBuild> globals;
    std::map<std::string, size_t> droppedOther;  // SysEx and meta kinds -> count
    ScoreSource* source = nullptr;               // the score read, while it is at hand
    uint64_t lastTick = 0;
    size_t lastTickTrack = 1;       // the first track with an event at lastTick
    size_t mostAtOneTick = 0;       // events of the score at one tick, at most
    const ScoreMap* map = nullptr;  // the bank's score map, when it adapts the score
    FoldMap foldMap;                // its levels and pitch bend (read() takes them from map)
    uint32_t division = 0;
    size_t bendsHeld = 0;            // bends past the steps the map's controllers hold
    size_t notesLengthened = 0;      // notes that ended at the tick they started at
    std::vector<std::string> sound;  // warnings of what changes the sound, which come first
    uint32_t clockFactor = 1;        // image ticks per score tick

    ScoreBuild(const std::string& n, std::vector<std::string>& e, std::vector<std::string>& w)
        : name(n), errors(e), warnings(w) {}

    void error(const Origin& o, const std::string& what);

    // Tempo and signature meta events fill global events (see the header).
    void global(const Origin& o, bool tempoKind, uint32_t tempo, uint8_t num, uint8_t den, uint8_t third);

    void meta(const Origin& o, const MidiEvent& e);

    // The engine value controller k (1 to 7) of a channel has before the
    // list's next event: its last event, or the engine's start value.
    static uint8_t controllerNow(const ChannelBuild& c, int k);
    // A controller event, left out when the engine would not tell it from
    // the value it has (`always`: also then).
    static void controller(ChannelBuild& c, const Origin& o, int k, uint8_t value, bool always = true);

    void noteEnd(ChannelBuild& c, const Origin& o, uint8_t key);

    // Note ends that waited past their note's start, due by `tick`.
    static void lateEndsUpTo(ChannelBuild& c, uint64_t tick, size_t track);

    // Under a score map, a note that ends at the tick it starts at still
    // sounds: its end waits at least 5 ms (an engine frame is 2.9 ms), as
    // the tempo at that tick gives it.
    uint64_t shortestNote() const;

    // The fold's writes (channel_fold.h) as controller events.
    void write(ChannelBuild& c, const Origin& o, const FoldWrites& w);
    // Pitch bend as the map's two controllers, in steps under the range.
    void bend(ChannelBuild& c, const Origin& o, int value);

    // Controllers the compiler reads itself under a score map
    // (kScoreFolded | number): levels and the RPNs of the bend range.
    void folded(ChannelBuild& c, const Origin& o, uint8_t number, uint8_t value);

    // Controllers 120, 121 and 123 mean note ends and controller values.
    void channelMode(ChannelBuild& c, const Origin& o, uint8_t number);

    void channelEvent(const Origin& o, const MidiEvent& e);

    // Gives every list the room of the events it will take (each note end
    // the pedal holds comes exactly once, as the note end it replaces).
    void reserveLists(ScoreSource& src);

    // `wrap`: ticks past 2^32 - 1 are taken, counted modulo 2^32 as the
    // player counts them.
    void read(ScoreSource& src, bool wrap, const std::string& bankName, int bankLine);

    // What the song leaves out, one line per kind (score_warnings.h), and
    // what the compiler changed so that the score sounds (`sound`).
    void reportDropped();

    // Deltas of the score's ticks (the list's own are counted modulo 2^32).
    void checkDeltas(const std::vector<ChannelEvent>& list, const OriginList& origin, const std::string& what);

    // Walks the channel lists as the player's scheduler does and measures
    // each step's block, with room for every event of the step. A block
    // above the player's limit is reported at the first event the player's
    // own block leaves out.
    // The ticks the bank lists in split-blocks may pass the limit.
    void checkBlocks(const PatchBank& bank, const std::string& bankName);

    // The event a full block stopped at.
    Origin cutOrigin(const ChannelWalk& walk) const;

    // The first track with an event at each of `ticks` (1 when none has),
    // found in one pass over the score.
    std::map<uint64_t, size_t> tracksAt(const std::set<uint64_t>& ticks) const;

    // Spans the player cannot count (see songLongSpans) unless the bank
    // lists them.
    void checkSpans(uint32_t division, const PatchBank& bank, const std::string& bankName);

    // The bank's [[song.change]] entries, each on the change it names.
    void applyChanges(const PatchBank& bank, const std::string& bankName);

    // The beat table counts numerator * 32 / denominator steps per bar and
    // ends a bar only when the step count reaches that number exactly.
    void checkSignatures();

    // Under a score map's MIDI clock, the events move onto the finer grid
    // of midi_clock.h; a bank that sets what the player's ticks are (a
    // division, a length, changes, wraps, spans or split blocks) keeps them.
    void placeOnClock(uint32_t& division, const PatchBank& bank);

    void check(uint32_t division, const PatchBank& bank, const std::string& bankName);
};
