#include "songs/song_compile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <queue>
#include <set>

#include "files/input_file.h"
#include "files/output_file.h"
#include "files/tool_activity.h"
#include "player/song_image.h"
#include "songs/bank.h"
#include "songs/gm_bank.h"
#include "songs/gm_controllers.h"
#include "songs/midi_clock.h"
#include "songs/midi_file.h"
#include "songs/patch_bank.h"
#include "songs/score_adapt.h"
#include "songs/score_warnings.h"
#include "songs/song_builder.h"
#include "songs/song_parse.h"
#include "songs/song_steps.h"
#include "songs/sustain_pedal.h"

namespace {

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
    // Under a score map's levels and pitch bend:
    uint8_t volume = 127, expression = 127;
    uint8_t rpnCoarse = 127, rpnFine = 127;  // the RPN that data entry sets; 127, 127: none
    int bendRangeCents = kGmBendDefaultRangeCents;
    int bendValue = 0;  // -8192 to 8191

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

struct StreamedScore final : ScoreSource {
    const MidiFileEvents& scan;  // checked whole already: no read fails
    std::vector<MidiTrackEvents> now;
    std::string unused;
    explicit StreamedScore(const MidiFileEvents& s) : scan(s), now(s.tracks) {}
    size_t tracks() const override { return scan.tracks.size(); }
    void rewind() override { now = scan.tracks; }
    bool next(size_t t, MidiEvent& e) override { return now[t].next(e, unused); }
};

// The score as the bank's score map changes it: what each event becomes
// waits in its track's queue, and the start events come before the first
// track's own.
struct AdaptedScore final : ScoreSource {
    ScoreSource& base;
    const ScoreAdapter& adapter;
    std::vector<std::vector<MidiEvent>> waiting;
    std::vector<size_t> taken;
    bool started = false;
    MidiEvent raw;
    AdaptedScore(ScoreSource& b, const ScoreAdapter& a)
        : base(b), adapter(a), waiting(b.tracks()), taken(b.tracks(), 0) {}
    size_t tracks() const override { return base.tracks(); }
    void rewind() override {
        base.rewind();
        waiting.assign(base.tracks(), {});
        taken.assign(base.tracks(), 0);
        started = false;
    }
    bool next(size_t t, MidiEvent& e) override {
        while (taken[t] == waiting[t].size()) {
            waiting[t].clear();
            taken[t] = 0;
            if (t == 0 && !started) {
                started = true;
                waiting[0] = adapter.start();
            } else if (base.next(t, raw)) {
                adapter.apply(raw, waiting[t], nullptr);
            } else {
                return false;
            }
        }
        e = std::move(waiting[t][taken[t]++]);
        return true;
    }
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
    uint32_t division = 0;
    size_t bendsHeld = 0;            // bends past the steps the map's controllers hold
    size_t notesLengthened = 0;      // notes that ended at the tick they started at
    std::vector<std::string> sound;  // warnings of what changes the sound, which come first
    uint32_t clockFactor = 1;        // image ticks per score tick

    ScoreBuild(const std::string& n, std::vector<std::string>& e, std::vector<std::string>& w)
        : name(n), errors(e), warnings(w) {}

    void error(const Origin& o, const std::string& what) {
        errors.push_back(midiLocation(name, o.track, o.tick) + ": " + what);
    }

    // Tempo and signature meta events fill global events (see the header).
    void global(const Origin& o, bool tempoKind, uint32_t tempo, uint8_t num, uint8_t den, uint8_t third) {
        GlobalBuild* last = globals.empty() ? nullptr : &globals.back();
        const bool join = last && last->origin.tick == o.tick && (tempoKind ? !last->hasTempo : !last->hasSignature);
        if (!join) {
            GlobalEvent e = last ? last->event : GlobalEvent{0, kDefaultTempo, 4, 4, 8};
            e.tick = static_cast<uint32_t>(o.tick);
            globals.push_back({e, o, false, false});
            last = &globals.back();
        }
        if (tempoKind) {
            last->event.tempo = tempo;
            last->hasTempo = true;
        } else {
            last->event.numerator = num;
            last->event.denominator = den;
            last->event.third = third;
            last->hasSignature = true;
        }
    }

    void meta(const Origin& o, const MidiEvent& e) {
        const MidiPayload& d = e.payload;
        switch (e.data1) {
        case kMetaTempo:
            if (d.size() != 3) return error(o, "tempo meta event of " + std::to_string(d.size()) + " bytes (3 needed)");
            return global(o, true, (uint32_t(d[0]) << 16) | (d[1] << 8) | d[2], 0, 0, 0);
        case kMetaTimeSignature:
            if (d.size() != 4) {
                return error(o, "time signature meta event of " + std::to_string(d.size()) + " bytes (4 needed)");
            }
            if (d[1] > 7) {
                return error(
                    o, "time signature denominator 2^" + std::to_string(d[1]) + " does not fit a byte (at most 2^7)");
            }
            return global(o, false, 0, d[0], static_cast<uint8_t>(1u << d[1]), d[3]);
        case kMetaEndOfTrack:
        case kMetaTrackName: return;
        default: ++droppedOther[midiMetaName(e.data1) + " meta events"];
        }
    }

    // The engine value controller k (1 to 7) of a channel has before the
    // list's next event: its last event, or the engine's start value.
    static uint8_t controllerNow(const ChannelBuild& c, int k) {
        const auto& list = c.data.controllers[static_cast<size_t>(k - 1)];
        return list.empty() ? (k == 7 ? 127 : 0) : list.back().a;
    }
    // A controller event, left out when the engine would not tell it from
    // the value it has (`always`: also then).
    static void controller(ChannelBuild& c, const Origin& o, int k, uint8_t value, bool always = true) {
        if (!always && controllerNow(c, k) == value) return;
        c.data.controllers[static_cast<size_t>(k - 1)].push_back({static_cast<uint32_t>(o.tick), value, 0});
        c.controllerOrigin[static_cast<size_t>(k - 1)].push(o);
    }

    void noteEnd(ChannelBuild& c, const Origin& o, uint8_t key) {
        if (!c.pedalHolds(o, key)) c.note(o, key, 0);
    }

    // Note ends that waited past their note's start, due by `tick`.
    static void lateEndsUpTo(ChannelBuild& c, uint64_t tick, size_t track) {
        while (!c.lateEnds.empty() && c.lateEnds.front().first <= tick) {
            c.note({track, c.lateEnds.front().first}, c.lateEnds.front().second, 0);
            c.late[c.lateEnds.front().second] = false;
            c.lateEnds.erase(c.lateEnds.begin());
        }
    }

    // Under a score map, a note that ends at the tick it starts at still
    // sounds: its end waits at least 5 ms (an engine frame is 2.9 ms), as
    // the tempo at that tick gives it.
    uint64_t shortestNote() const {
        const uint32_t tempo = globals.empty() ? kDefaultTempo : globals.back().event.tempo;
        return std::max<uint64_t>(1, (uint64_t{5000} * division + tempo - 1) / std::max<uint32_t>(tempo, 1));
    }

    // Pitch bend as the map's two controllers, in steps under the range.
    void bend(ChannelBuild& c, const Origin& o) {
        const ScoreBend& b = *map->bend;
        const int steps = gmBendSteps(c.bendValue, c.bendRangeCents, b.stepsPerSemitone);
        const int64_t exact = std::abs(int64_t{c.bendValue} * c.bendRangeCents * b.stepsPerSemitone);
        if (exact > int64_t{127} * 8192 * 100) ++bendsHeld;
        controller(c, o, b.up, static_cast<uint8_t>(std::max(steps, 0)), false);
        controller(c, o, b.down, static_cast<uint8_t>(std::max(-steps, 0)), false);
    }

    // Controllers the compiler reads itself under a score map
    // (kScoreFolded | number): levels and the RPNs of the bend range.
    void folded(ChannelBuild& c, const Origin& o, uint8_t number, uint8_t value) {
        switch (number) {
        case kScoreVolume:
        case kScoreExpression:
            (number == kScoreVolume ? c.volume : c.expression) = value;
            return controller(c, o, *map->levels, gmLevelToEngine(c.volume, c.expression), false);
        case kScoreRpn: c.rpnCoarse = value; return;
        case kScoreRpnFine: c.rpnFine = value; return;
        case kScoreDataEntry:
        case kScoreDataEntryFine:
            if (c.rpnCoarse != 0 || c.rpnFine != 0) return;  // only RPN 0, the bend range, is read
            c.bendRangeCents = number == kScoreDataEntry ? 100 * value : c.bendRangeCents / 100 * 100 + value;
            return bend(c, o);
        default: return;
        }
    }

    // Controllers 120, 121 and 123 mean note ends and controller values.
    void channelMode(ChannelBuild& c, const Origin& o, uint8_t number) {
        if (number == 120 || number == 123) {
            // All notes off ends them as note-offs would; all sound off at once.
            if (number == 120) c.pedalTo(o, 0);
            for (size_t key = 0; key < 128 && c.soundingNotes > 0; ++key)
                for (; c.sounding[key] > 0; --c.sounding[key], --c.soundingNotes)
                    noteEnd(c, o, static_cast<uint8_t>(key));
            return;
        }
        // Reset all controllers: modulation 0, expression full, pedal up,
        // bend centred; volume and pan stay.
        c.pedalTo(o, 0);
        const uint8_t modulation = map && map->controllers ? (*map->controllers)[1].to : 1;
        if (modulation != 0) controller(c, o, modulation, 0, false);
        c.rpnCoarse = c.rpnFine = 127;
        if (map && map->levels) {
            folded(c, o, kScoreExpression, 127);
        } else if (map && map->controllers && (*map->controllers)[kScoreExpression].to != 0) {
            controller(c, o, (*map->controllers)[kScoreExpression].to, 127, false);
        }
        c.bendValue = 0;
        if (map && map->bend) {
            bend(c, o);
        } else if (!c.data.bends.empty() && !(c.data.bends.back().a == 0 && c.data.bends.back().b == 64)) {
            c.data.bends.push_back({static_cast<uint32_t>(o.tick), 0, 64});
            c.bendOrigin.push(o);
        }
    }

    void channelEvent(const Origin& o, const MidiEvent& e) {
        ChannelBuild& c = channels[e.channel()];
        const uint8_t kind = e.kind();
        const bool noteOn = kind == 0x90 && e.data2 > 0;
        const bool noteOff = kind == 0x80 || (kind == 0x90 && e.data2 == 0);
        lateEndsUpTo(c, o.tick, o.track);
        if (noteOn) {
            // A note struck again while its end waits: end it first.
            c.pedalStrikes(o, e.data1);
            if (c.late[e.data1]) {
                const auto at =
                    std::find_if(c.lateEnds.begin(), c.lateEnds.end(),
                                 [&](const std::pair<uint64_t, uint8_t>& l) { return l.second == e.data1; });
                c.note(o, e.data1, 0);
                c.lateEnds.erase(at);
                c.late[e.data1] = false;
            }
            c.note(o, e.data1, map && map->levels ? gmVelocityToEngine(e.data2) : e.data2);
            if (c.sounding[e.data1] < 255) ++c.sounding[e.data1], ++c.soundingNotes;
            c.struck[e.data1] = o.tick;
        } else if (noteOff) {
            const bool sounds = c.sounding[e.data1] > 0;
            if (sounds) --c.sounding[e.data1], --c.soundingNotes;
            if (map && sounds && !c.pedal.down && c.struck[e.data1] == o.tick && !c.late[e.data1]) {
                const uint64_t due = o.tick + shortestNote();
                auto at =
                    std::upper_bound(c.lateEnds.begin(), c.lateEnds.end(), due,
                                     [](uint64_t t, const std::pair<uint64_t, uint8_t>& l) { return t < l.first; });
                c.lateEnds.insert(at, {due, e.data1});
                c.late[e.data1] = true;
                ++notesLengthened;
            } else {
                noteEnd(c, o, e.data1);
            }
        } else if (kind == 0xC0) {
            c.data.programs.push_back({static_cast<uint32_t>(o.tick), e.data1, 0});
            c.programOrigin.push(o);
            // The engine sets controllers 1 to 6 to 0 at a program change; a
            // score map keeps what the score has set.
            if (map && map->controllers)
                for (int k = 1; k <= 6; ++k)
                    if (controllerNow(c, k) != 0) controller(c, o, k, controllerNow(c, k));
        } else if (kind == 0xE0) {
            if (map && map->bend) {
                c.bendValue = ((e.data2 << 7) | e.data1) - 8192;
                bend(c, o);
            } else {
                c.data.bends.push_back({static_cast<uint32_t>(o.tick), e.data1, e.data2});
                c.bendOrigin.push(o);
            }
        } else if (kind == 0xB0 && (e.data1 & kScoreFolded)) {
            folded(c, o, e.data1 & 0x7F, e.data2);
        } else if (kind == 0xB0 && e.data1 >= 1 && e.data1 <= 7) {
            controller(c, o, e.data1, e.data2);
        } else if (kind == 0xB0 && e.data1 == 64) {
            c.pedalTo(o, e.data2);
        } else if (kind == 0xB0 && (e.data1 == 120 || e.data1 == 121 || e.data1 == 123)) {
            channelMode(c, o, e.data1);
        } else if (kind == 0xB0) {
            // Choosing an NRPN leaves the bend range to data entry no more.
            if (e.data1 == 98 || e.data1 == 99) c.rpnCoarse = c.rpnFine = 127;
            ++c.dropped[midiControllerName(e.data1)];
        } else {
            ++c.dropped[kind == 0xA0 ? "polyphonic aftertouch" : "channel pressure"];
        }
    }

    // Gives every list the room of the events it will take (each note end
    // the pedal holds comes exactly once, as the note end it replaces).
    void reserveLists(ScoreSource& src) {
        std::array<std::array<size_t, 10>, 16> counts{};  // notes, programs, bends, controllers 1..7
        src.rewind();
        MidiEvent e;
        for (size_t t = 0; t < src.tracks(); ++t)
            while (src.next(t, e)) {
                if (e.status >= 0xF0) continue;
                std::array<size_t, 10>& c = counts[e.channel()];
                const uint8_t kind = e.kind();
                if (kind == 0x90 || kind == 0x80) ++c[0];
                else if (kind == 0xC0) ++c[1];
                else if (kind == 0xE0) ++c[2];
                else if (kind == 0xB0 && e.data1 >= 1 && e.data1 <= 7) ++c[2 + e.data1];
            }
        for (size_t ch = 0; ch < 16; ++ch) {
            ChannelBuild& b = channels[ch];
            b.data.notes.reserve(counts[ch][0]);
            b.noteOrigin.reserve(counts[ch][0]);
            b.data.programs.reserve(counts[ch][1]);
            b.programOrigin.reserve(counts[ch][1]);
            b.data.bends.reserve(counts[ch][2]);
            b.bendOrigin.reserve(counts[ch][2]);
            for (int k = 0; k < 7; ++k) {
                b.data.controllers[k].reserve(counts[ch][3 + k]);
                b.controllerOrigin[k].reserve(counts[ch][3 + k]);
            }
        }
    }

    // `wrap`: ticks past 2^32 - 1 are taken, counted modulo 2^32 as the
    // player counts them.
    void read(ScoreSource& src, bool wrap, const std::string& bankName, int bankLine) {
        source = &src;
        reserveLists(src);
        // Merge the tracks by tick; at equal ticks the earlier track and the
        // earlier event of a track come first: each track's next event
        // waits in a queue ordered by (tick, track).
        src.rewind();
        using Head = std::pair<uint64_t, size_t>;
        std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
        std::vector<MidiEvent> waiting(src.tracks());
        for (size_t t = 0; t < src.tracks(); ++t)
            if (src.next(t, waiting[t])) heads.push({waiting[t].tick, t});
        size_t atThisTick = 0;
        while (!heads.empty()) {
            const auto [tick, t] = heads.top();
            heads.pop();
            const MidiEvent e = std::move(waiting[t]);
            if (src.next(t, waiting[t])) heads.push({waiting[t].tick, t});
            const Origin o{t + 1, tick};
            if (tick > 0xFFFFFFFFu && !wrap) {
                error(o,
                      "event past tick 4294967295, the last a song can hold (past it the player counts from 0 "
                      "again)");
                return;
            }
            if (atThisTick == 0 || tick != lastTick) {
                lastTickTrack = t + 1;
                atThisTick = 0;
            }
            mostAtOneTick = std::max(mostAtOneTick, ++atThisTick);
            lastTick = tick;
            if (e.isMeta()) {
                meta(o, e);
            } else if (e.status >= 0xF0) {
                ++droppedOther["SysEx events"];
            } else {
                channelEvent(o, e);
            }
        }
        if (wrap && lastTick <= 0xFFFFFFFFu && errors.empty()) {
            warnings.push_back(bankName + ":" + std::to_string(bankLine) +
                               ": [song] tick-wrap: no event lies past tick 4294967295");
        }
        for (ChannelBuild& c : channels) {
            c.pedalTo({lastTickTrack, lastTick}, 0);
            lateEndsUpTo(c, UINT64_MAX, lastTickTrack);
        }
    }

    // What the song leaves out, one line per kind (score_warnings.h), and
    // what the compiler changed so that the score sounds (`sound`).
    void reportDropped() {
        ScoreDrops drops;
        for (size_t ch = 0; ch < 16; ++ch) {
            const ChannelBuild& c = channels[ch];
            for (const auto& [kind, count] : c.dropped) drops.add(kind, static_cast<int>(ch), count);
            if (c.data.notes.empty()) {
                size_t others = c.data.programs.size() + c.data.bends.size();
                for (const auto& list : c.data.controllers) others += list.size();
                if (others)
                    drops.add("program, pitch-bend and controller events of channels without notes",
                              static_cast<int>(ch), others);
            }
        }
        for (const auto& [kind, count] : droppedOther) drops.addGlobal(kind, count);
        drops.report(name, "ignored", warnings);
        if (bendsHeld > 0) {
            const ScoreBend& b = *map->bend;
            char range[16];
            std::snprintf(range, sizeof range, "%.2f", 127.0 / b.stepsPerSemitone);
            sound.push_back(name + ": " + std::to_string(bendsHeld) + " pitch bends go past " + range +
                            " semitones, the most the bank's bend controllers hold (127 steps of 1/" +
                            std::to_string(b.stepsPerSemitone) + " semitone): played at " + range);
        }
        if (notesLengthened > 0)
            sound.push_back(name + ": " + std::to_string(notesLengthened) +
                            " notes end at the tick they start at: each lasts 5 ms, so that it sounds");
    }

    // Deltas of the score's ticks (the list's own are counted modulo 2^32).
    void checkDeltas(const std::vector<ChannelEvent>& list, const OriginList& origin, const std::string& what) {
        if (list.empty()) return;
        const Origin first = origin.at(0, list);
        Origin previous = first;
        for (size_t i = 1; i < list.size(); ++i) {
            const Origin o = origin.at(i, list);
            const uint64_t delta = o.tick - previous.tick;
            if (delta > kMaxDeltaTicks) {
                error(o, what + ": " + std::to_string(delta) +
                             " ticks after the previous event of the list (a delta time holds at most " +
                             std::to_string(kMaxDeltaTicks) + ")");
            }
            previous = o;
        }
        if (first.tick > kMaxDeltaTicks) {
            error(first, what + ": the first event lies after tick " + std::to_string(kMaxDeltaTicks) +
                             ", beyond a delta time from the start");
        }
    }

    // Walks the channel lists as the player's scheduler does and measures
    // each step's block, with room for every event of the step. A block
    // above the player's limit is reported at the first event the player's
    // own block leaves out.
    // The ticks the bank lists in split-blocks may pass the limit.
    void checkBlocks(const PatchBank& bank, const std::string& bankName) {
        std::vector<uint8_t> image;
        {
            // The lists lent to a song of their own, and taken back.
            SongData lists;
            for (size_t ch = 0; ch < 16; ++ch) lists.channels[ch] = std::move(channels[ch].data);
            image = songBuild(lists);
            for (size_t ch = 0; ch < 16; ++ch) channels[ch].data = std::move(lists.channels[ch]);
        }
        SongIndex index{};
        if (!songRead(index, image.data())) return;
        // No message is longer than 3 bytes, and a step holds the events of one tick.
        std::vector<uint8_t> block(3 * mostAtOneTick + 1);
        ChannelWalk walk;
        uint32_t next = 0xFFFFFFFFu;
        channelWalkRewind(walk, index, next);
        std::set<uint32_t> split;
        while (next != 0xFFFFFFFFu) {
            const uint32_t now = next;
            next = 0xFFFFFFFFu;
            ChannelWalk cut = walk;
            const uint32_t length =
                channelWalkStep(walk, index, now, next, block.data(), static_cast<uint32_t>(block.size()));
            if (length <= kMidiBlockSize) continue;
            split.insert(now);
            if (std::binary_search(bank.splitBlocks.begin(), bank.splitBlocks.end(), now)) continue;
            uint32_t ignored = 0xFFFFFFFFu;
            channelWalkStep(cut, index, now, ignored, block.data(), kMidiBlockSize);
            error(cutOrigin(cut), "the events at this tick need a " + std::to_string(length) +
                                      "-byte scheduler block, above the player's " + std::to_string(kMidiBlockSize));
        }
        for (uint32_t t : bank.splitBlocks) {
            if (split.count(t) == 0) {
                warnings.push_back(bankName + ":" + std::to_string(bank.songLine) +
                                   ": [song] split-blocks: the events at tick " + std::to_string(t) +
                                   " fit in one block of " + std::to_string(kMidiBlockSize) + " bytes");
            }
        }
    }

    // The event a full block stopped at.
    Origin cutOrigin(const ChannelWalk& walk) const {
        const StepResume& r = walk.resume;
        const ChannelBuild& c = channels[r.channel];
        const ChannelPlayState& s = walk.channels[r.channel];
        if (r.list == kStepProgram) return c.programOrigin.at(s.programs.index, c.data.programs);
        if (r.list == kStepBend) return c.bendOrigin.at(s.bends.index, c.data.bends);
        if (r.list == kStepNotes) return c.noteOrigin.at(s.notes.index, c.data.notes);
        const int k = r.list - kStepController1;
        return c.controllerOrigin[k].at(s.controllers[k].index, c.data.controllers[k]);
    }

    // The first track with an event at each of `ticks` (1 when none has),
    // found in one pass over the score.
    std::map<uint64_t, size_t> tracksAt(const std::set<uint64_t>& ticks) const {
        std::map<uint64_t, size_t> found;
        for (uint64_t tick : ticks) found[tick] = 0;
        if (source) {
            source->rewind();
            MidiEvent e;
            for (size_t t = 0; t < source->tracks(); ++t)
                while (source->next(t, e)) {
                    const auto it = found.find(e.tick);
                    if (it != found.end() && it->second == 0) it->second = t + 1;
                }
        }
        for (auto& [tick, track] : found) track = track == 0 ? 1 : track;
        return found;
    }

    // Spans the player cannot count (see songLongSpans) unless the bank
    // lists them.
    void checkSpans(uint32_t division, const PatchBank& bank, const std::string& bankName) {
        SongData song;
        song.timeDivision = division;
        for (const GlobalBuild& g : globals) song.globals.push_back(g.event);
        for (size_t ch = 0; ch < 16; ++ch) song.channels[ch] = std::move(channels[ch].data);
        const std::vector<LongSpan> spans = songLongSpans(song);
        for (size_t ch = 0; ch < 16; ++ch) channels[ch].data = std::move(song.channels[ch]);
        std::set<uint64_t> unlisted;
        for (const LongSpan& span : spans)
            if (!std::binary_search(bank.longSpans.begin(), bank.longSpans.end(), span.tick))
                unlisted.insert(span.tick);
        const std::map<uint64_t, size_t> trackAt = tracksAt(unlisted);
        for (const LongSpan& span : spans) {
            if (std::binary_search(bank.longSpans.begin(), bank.longSpans.end(), span.tick)) continue;
            error({trackAt.at(span.tick), span.tick},
                  "this event comes " + std::to_string(span.frames) +
                      " sample frames after the previous one at 44100 Hz, more than the player can count (2^32 - 1)");
        }
        for (uint32_t t : bank.longSpans) {
            if (std::none_of(spans.begin(), spans.end(), [t](const LongSpan& span) { return span.tick == t; })) {
                warnings.push_back(bankName + ":" + std::to_string(bank.songLine) +
                                   ": [song] long-spans: no span of 2^32 - 1 frames or more ends at tick " +
                                   std::to_string(t));
            }
        }
    }

    // The bank's [[song.change]] entries, each on the change it names.
    void applyChanges(const PatchBank& bank, const std::string& bankName) {
        for (const BankChange& c : bank.changes) {
            const std::string where = bankName + ":" + std::to_string(c.line) + ": [[song.change]]: ";
            if (c.event >= globals.size()) {
                errors.push_back(where + "the score has " + std::to_string(globals.size()) +
                                 " tempo/time-signature changes, none numbered " + std::to_string(c.event));
                continue;
            }
            GlobalBuild& g = globals[c.event];
            if (g.origin.tick != c.tick) {
                errors.push_back(where + "change " + std::to_string(c.event) + " lies at tick " +
                                 std::to_string(g.origin.tick) + " of the score, not at tick " +
                                 std::to_string(c.tick));
                continue;
            }
            if (c.tempo) {
                g.event.tempo = *c.tempo;
                g.tempoFromBank = true;
            }
            if (c.denominator) g.event.denominator = *c.denominator;
        }
    }

    // The beat table counts numerator * 32 / denominator steps per bar and
    // ends a bar only when the step count reaches that number exactly.
    void checkSignatures() {
        for (const GlobalBuild& g : globals) {
            // A denominator of 0 (from the bank) has no steps per bar.
            const int steps = g.event.denominator == 0 ? 0 : g.event.numerator * 32 / g.event.denominator;
            if (g.hasSignature && (steps < 1 || steps > 255)) {
                warnings.push_back(midiLocation(name, g.origin.track, g.origin.tick) + ": time signature " +
                                   std::to_string(g.event.numerator) + "/" + std::to_string(g.event.denominator) +
                                   " has " + std::to_string(steps) +
                                   " steps per bar in the beat table, which counts bars only for 1 to 255");
            }
        }
    }

    // Under a score map's MIDI clock, the events move onto the finer grid
    // of midi_clock.h; a bank that sets what the player's ticks are (a
    // division, a length, changes, wraps, spans or split blocks) keeps them.
    void placeOnClock(uint32_t& division, const PatchBank& bank) {
        if (!map || !map->midiClock || bank.timeDivision || bank.songLength || !bank.changes.empty() || bank.tickWrap ||
            !bank.longSpans.empty() || !bank.splitBlocks.empty() || !errors.empty() || lastTick > 0xFFFFFFFFu)
            return;
        for (const GlobalBuild& g : globals)
            if (g.event.tempo > kMaxTempo) return;
        SongData song;
        song.timeDivision = division;
        for (const GlobalBuild& g : globals) song.globals.push_back(g.event);
        for (size_t ch = 0; ch < 16; ++ch) song.channels[ch] = std::move(channels[ch].data);
        const ClockPlacement placed = midiClockPlace(song);
        for (size_t ch = 0; ch < 16; ++ch) channels[ch].data = std::move(song.channels[ch]);
        for (size_t i = 0; i < globals.size(); ++i) globals[i].event.tick = song.globals[i].tick;
        division = song.timeDivision;
        clockFactor = placed.factor;
    }

    void check(uint32_t division, const PatchBank& bank, const std::string& bankName) {
        checkSignatures();
        uint64_t prev = 0;
        for (const GlobalBuild& g : globals) {
            if (g.event.tempo > kMaxTempo && !g.tempoFromBank) {
                error(g.origin, "tempo " + std::to_string(g.event.tempo) +
                                    " us per quarter note is above the player's limit of " + std::to_string(kMaxTempo));
            }
            if (g.origin.tick - prev > kMaxDeltaTicks) {
                error(g.origin, "tempo/time signature change " + std::to_string(g.origin.tick - prev) +
                                    " ticks after the previous one (a delta time holds at most " +
                                    std::to_string(kMaxDeltaTicks) + ")");
            }
            prev = g.origin.tick;
        }
        const size_t before = errors.size();
        for (size_t ch = 0; ch < 16; ++ch) {
            const ChannelBuild& c = channels[ch];
            if (c.data.notes.empty()) continue;
            const std::string what = "channel " + std::to_string(ch + 1);
            checkDeltas(c.data.notes, c.noteOrigin, what + " notes");
            checkDeltas(c.data.programs, c.programOrigin, what + " program changes");
            checkDeltas(c.data.bends, c.bendOrigin, what + " pitch bends");
            for (int k = 0; k < 7; ++k)
                checkDeltas(c.data.controllers[k], c.controllerOrigin[k],
                            what + " controller " + std::to_string(k + 1));
        }
        // Blocks are measured on the delta times the image holds.
        if (errors.size() == before) checkBlocks(bank, bankName);
        checkSpans(division, bank, bankName);
    }
};

// The SpeechTexts block of the bank: its texts laid out as [layout.speech]
// says, or the block the player ignores.
bool speechBlock(const PatchBank& bank, const std::string& name, std::vector<uint8_t>& block,
                 std::vector<std::string>& errors) {
    const std::string where = name + ":" + std::to_string(bank.textsLine) + ": ";
    if (bank.speechBlock) {
        if (!bank.texts.empty() || !bank.unusedTexts.empty() || !bank.speechLayout.plain()) {
            errors.push_back(
                name + ":" + std::to_string(bank.layoutLine) +
                ": [layout] speech-block stands for every text; [speech] and [layout.speech] must then be empty");
            return false;
        }
        block = *bank.speechBlock;
        return true;
    }
    if (bank.texts.size() > kMaxSpeechTexts) {
        errors.push_back(where + std::to_string(bank.texts.size()) + " speech texts, at most " +
                         std::to_string(kMaxSpeechTexts));
        return false;
    }
    if (!bank.unusedTexts.empty() && bank.texts.size() != kMaxSpeechTexts) {
        errors.push_back(where + "unused-texts follow all " + std::to_string(kMaxSpeechTexts) + " texts; with " +
                         std::to_string(bank.texts.size()) + " texts they would be spoken");
        return false;
    }
    std::vector<std::string> texts = bank.texts;
    texts.insert(texts.end(), bank.unusedTexts.begin(), bank.unusedTexts.end());
    if (texts.size() > static_cast<size_t>(kSpeechTextTable)) {
        errors.push_back(where + std::to_string(texts.size()) + " texts with the unused ones, at most " +
                         std::to_string(kSpeechTextTable));
        return false;
    }
    const BlockLayout& layout = bank.speechLayout;
    if (texts.empty() && layout.plain()) {
        block.clear();
        return true;
    }
    const std::string at = name + ":" + std::to_string(layout.line ? layout.line : bank.textsLine) + ": ";
    const uint32_t count = static_cast<uint32_t>(texts.size());
    std::string error;
    if (!blockLayOut({uint8_t(count), uint8_t(count >> 8), 0, 0}, speechTextItems(texts), layout, "text", block,
                     error)) {
        errors.push_back(at + "[layout.speech]: " + error + "; remove the layout to let the compiler place the texts");
        return false;
    }
    if (block.size() > kMaxSpeechTextsBlock) {
        errors.push_back(at + "the speech texts take " + std::to_string(block.size()) + " bytes in the song, at most " +
                         std::to_string(kMaxSpeechTextsBlock));
        return false;
    }
    return true;
}

// The bytes of the files the bank names, in their places.
void readBankFiles(PatchBank& bank, const std::string& bankName, const BankFileReader& readFile,
                   std::vector<std::string>& errors) {
    auto read = [&](const std::optional<BankFile>& file, const char* what, std::vector<uint8_t>& out) {
        if (!file) return true;
        const std::string where = bankName + ":" + std::to_string(file->line) + ": [layout] " + what + ": ";
        std::string error;
        if (!readFile) {
            error = "\"" + file->name + "\" cannot be read here";
        } else if (readFile(file->name, out, error)) {
            return true;
        }
        errors.push_back(where + error);
        return false;
    };
    read(bank.trailingFile, "trailing", bank.trailing);
    if (bank.speechBlockFile && read(bank.speechBlockFile, "speech-block", *bank.speechBlock)) {
        std::string why;
        if (!bankSpeechBlockFits(*bank.speechBlock, why)) {
            errors.push_back(bankName + ":" + std::to_string(bank.speechBlockFile->line) +
                             ": [layout] speech-block: " + bank.speechBlockFile->name + ": " + why);
        }
    }
}

// Every channel starts on program 0: a channel that strikes a note before
// its first program change (a change at the note's tick comes first) needs
// its patch, and so do the programs a channel with notes selects. Programs
// without a patch are one error, at the earliest place that needs one.
void checkPrograms(ScoreBuild& score, const PatchBank& bank, const std::string& bankName) {
    std::set<int> present, missing, channels;
    for (const BankPatch& p : bank.patches) present.insert(p.program);
    std::optional<Origin> first;
    std::string firstWhat;
    auto need = [&](int program, size_t ch, const Origin& o, const std::string& what) {
        if (present.count(program)) return;
        missing.insert(program);
        channels.insert(static_cast<int>(ch) + 1);
        if (!first || o.tick < first->tick || (o.tick == first->tick && o.track < first->track)) {
            first = o;
            firstWhat = what;
        }
    };
    for (size_t ch = 0; ch < 16; ++ch) {
        const ChannelBuild& c = score.channels[ch];
        const auto start =
            std::find_if(c.data.notes.begin(), c.data.notes.end(), [](const ChannelEvent& e) { return e.b > 0; });
        if (start == c.data.notes.end()) continue;
        const std::string channel = "channel " + std::to_string(ch + 1);
        if (c.data.programs.empty() || start->tick < c.data.programs.front().tick)
            need(0, ch, c.noteOrigin.at(static_cast<size_t>(start - c.data.notes.begin()), c.data.notes),
                 channel + " plays a note before its first program change, so on program 0");
        for (size_t i = 0; i < c.data.programs.size(); ++i)
            need(c.data.programs[i].a, ch, c.programOrigin.at(i, c.data.programs),
                 channel + " selects program " + std::to_string(c.data.programs[i].a));
    }
    if (first) {
        if (missing.size() == 1) {
            score.error(*first, firstWhat + ", which has no patch in " + bankName);
        } else {
            std::string chs;
            for (int ch : channels) chs += (chs.empty() ? "" : ", ") + std::to_string(ch);
            score.error(*first, firstWhat + "; programs " +
                                    patchProgramList(std::vector<int>(missing.begin(), missing.end())) + " (channel" +
                                    (channels.size() > 1 ? "s " : " ") + chs + ") have no patch in " + bankName);
        }
    }
}

// Each channel's first program change in the (adapted) score, named by the
// bank's patch of that program.
void channelPatchNames(ScoreSource& score, const PatchBank& bank, ChannelPatchNames& names) {
    std::array<uint64_t, 16> first;
    first.fill(UINT64_MAX);
    names = {};
    score.rewind();
    MidiEvent e;
    for (size_t t = 0; t < score.tracks(); ++t)
        while (score.next(t, e)) {
            if (e.kind() != 0xC0 || e.tick >= first[e.channel()]) continue;
            first[e.channel()] = e.tick;
            names[e.channel()].clear();
            for (const BankPatch& p : bank.patches)
                if (p.program == e.data1) names[e.channel()] = p.name;
        }
}

// Compiles with a bank that was read (bankOk false: it was not, and only the
// score's problems are added to the bank's).
bool compileWith(const std::vector<uint8_t>& midi, const std::string& midiName, PatchBank& bank, bool bankOk,
                 const std::string& bankName, size_t errorsBefore, std::vector<uint8_t>& image,
                 std::vector<std::string>& errors, std::vector<std::string>& warnings, ChannelPatchNames* names) {
    const ToolActivity activity("compiling " + midiName);
    image.clear();
    // The score is checked whole, then read from its bytes as it goes.
    MidiFileEvents scan;
    std::string midiError;
    bool midiOk = midiFileScan(midi.data(), midi.size(), midiName, scan, midiError);
    if (!midiOk) errors.push_back(midiError);

    uint32_t division = bank.timeDivision ? *bank.timeDivision : scan.division;
    if (division * 10000u == 0) {
        errors.push_back(bankName + ":" + std::to_string(bank.songLine) + ": [song] division " +
                         std::to_string(division) +
                         " gives the player no tick length (division * 10000 is 0 modulo 2^32)");
    }
    ScoreBuild score(midiName, errors, warnings);
    StreamedScore streamed(scan);
    // Warnings of what changes the sound come first: the adapter's (a part
    // moved, notes dropped), then the compiler's; then what is ignored.
    std::vector<std::string> adaptWarnings;
    const size_t soundAt = warnings.size();
    ScoreAdapter adapter;
    // A bank that adapts the score without speech texts has no singer:
    // channel 16's part moves. A bank that leaves the score as it stands
    // keeps channel 16 where it is, so that a decompiled song compiles back.
    const bool singer = !bank.texts.empty() || bank.speechBlock || bank.speechBlockFile;
    const bool adapt = bankOk && bank.scoreMap.active();
    if (midiOk && adapt) {
        // The drum map may name starter bank patches that the bank does not.
        std::vector<BankPatch> bases = bank.bases;
        std::set<std::string> names;
        for (const auto* list : {&bank.patches, &bank.bases})
            for (const BankPatch& p : *list) names.insert(p.name);
        for (const BankPatch& p : gmStarterBases())
            if (!names.count(p.name)) bases.push_back(p);
        const ScoreEvents eachEvent = [&streamed](const std::function<void(size_t, const MidiEvent&)>& visit) {
            streamed.rewind();
            MidiEvent e;
            for (size_t t = 0; t < streamed.tracks(); ++t)
                while (streamed.next(t, e)) visit(t, e);
        };
        midiOk = scoreAdaptPrepare(eachEvent, bank.scoreMap, singer, bank.patches, bases, midiName, bankName, errors,
                                   adaptWarnings, adapter);
    }
    if (!midiOk) warnings.insert(warnings.end(), adaptWarnings.begin(), adaptWarnings.end());
    ChannelPatchNames patchNames{};
    AdaptedScore adapted(streamed, adapter);
    ScoreSource& source = adapt ? static_cast<ScoreSource&>(adapted) : streamed;
    if (midiOk) {
        if (adapt) score.map = &bank.scoreMap;
        score.division = division;
        score.read(source, bank.tickWrap, bankName, bank.songLine);
        score.reportDropped();
        std::vector<std::string> first(adaptWarnings.begin(),
                                       adaptWarnings.begin() + static_cast<std::ptrdiff_t>(adapter.soundWarnings()));
        first.insert(first.end(), score.sound.begin(), score.sound.end());
        if (!scan.warning.empty()) first.push_back(scan.warning);
        first.insert(first.end(), adaptWarnings.begin() + static_cast<std::ptrdiff_t>(adapter.soundWarnings()),
                     adaptWarnings.end());
        warnings.insert(warnings.begin() + static_cast<std::ptrdiff_t>(soundAt), first.begin(), first.end());
        score.applyChanges(bank, bankName);
        score.placeOnClock(division, bank);
        score.check(division, bank, bankName);
        if (names) channelPatchNames(source, bank, patchNames);
    }
    // The lists hold the score from here on.
    score.source = nullptr;
    std::vector<uint8_t> texts;
    if (bankOk) {
        if (bank.globalParams.size() > kGlobalParamsLimit) {
            errors.push_back(bankName + ": [globals] takes " + std::to_string(bank.globalParams.size()) +
                             " bytes in the song with its unused list, at most " + std::to_string(kGlobalParamsLimit));
        }
        speechBlock(bank, bankName, texts, errors);
        // A map laid out by the bank holds just its records: programs past
        // them have no patch, and their notes are silent.
        if (midiOk && !bank.patchMapLayout.offsets) checkPrograms(score, bank, bankName);
    }
    SongData song;
    if (bankOk) patchBankMap(bank, bankName, song.patchMap, errors, warnings);
    if (errors.size() != errorsBefore) return false;

    song.timeDivision = division;
    for (const GlobalBuild& g : score.globals) song.globals.push_back(g.event);
    for (size_t ch = 0; ch < 16; ++ch) song.channels[ch] = std::move(score.channels[ch].data);
    song.globalParams = bank.globalParams;
    song.texts = bank.texts;
    song.speechTextsBlock = texts;
    song.trailing = bank.trailing;
    song.songLength = bank.songLength ? *bank.songLength : songLastTick(song);
    if (!song.globals.empty() && song.songLength < song.globals.back().tick) {
        warnings.push_back(bankName + ": [song] length " + std::to_string(song.songLength) +
                           " lies before the last tempo or time signature change (tick " +
                           std::to_string(song.globals.back().tick) +
                           "), so a beat table of the song would be enormous");
    }
    image = songBuildExact(song);
    if (names) *names = patchNames;
    return true;
}

}  // namespace

bool compileSong(const std::vector<uint8_t>& midi, const std::string& midiName, const std::string& bankText,
                 const std::string& bankName, std::vector<uint8_t>& image, std::vector<std::string>& errors,
                 std::vector<std::string>& warnings, const BankFileReader& readFile, ChannelPatchNames* names) {
    const size_t errorsBefore = errors.size();
    PatchBank bank;
    bool bankOk = bankParse(bankText, bankName, bank, errors);
    if (bankOk) {
        const size_t before = errors.size();
        readBankFiles(bank, bankName, readFile, errors);
        bankOk = errors.size() == before;
    }
    return compileWith(midi, midiName, bank, bankOk, bankName, errorsBefore, image, errors, warnings, names);
}

bool compileSongWithBank(const std::vector<uint8_t>& midi, const std::string& midiName, PatchBank bank,
                         const std::string& bankName, std::vector<uint8_t>& image, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings, ChannelPatchNames* names) {
    return compileWith(midi, midiName, bank, true, bankName, errors.size(), image, errors, warnings, names);
}

bool compileSongFiles(const std::string& midiPath, const std::string& bankPath, std::vector<uint8_t>& image,
                      std::vector<std::string>& errors, std::vector<std::string>& warnings, ChannelPatchNames* names) {
    image.clear();
    std::vector<uint8_t> midi, bank;
    std::string error;
    if (!inputRead(midiPath, kMidiFileInput, midi, error)) errors.push_back(error);
    if (!inputRead(bankPath, kBankInput, bank, error)) errors.push_back(error);
    if (!errors.empty()) return false;
    const std::filesystem::path folder = std::filesystem::path(bankPath).parent_path();
    const BankFileReader readFile = [&folder](const std::string& name, std::vector<uint8_t>& bytes, std::string& e) {
        return inputRead((folder / name).string(), kSongImageInput, bytes, e);
    };
    return compileSong(midi, midiPath, std::string(bank.begin(), bank.end()), bankPath, image, errors, warnings,
                       readFile, names);
}

std::string compileInputsSwapped(const std::string& score, const std::string& bank) {
    auto head = [](const std::string& path) {
        std::string bytes(4, '\0');
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return std::string();
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        return bytes;
    };
    if (head(bank) != "MThd" || head(score) == "MThd" || head(score).empty()) return {};
    return bank + " is the MIDI file and " + score + " the bank: give the score first, then the bank (" + bank + " " +
           score + ")";
}

bool songCheckCompiled(const std::vector<uint8_t>& image, const std::string& name, std::vector<std::string>& errors) {
    // What the tool cannot read back is never written.
    std::string tooLarge;
    if (!inputFits(kSongImageInput, image.size(), name + ": the compiled song", tooLarge)) {
        errors.push_back(tooLarge);
        return false;
    }
    const SongCheck check = songValidate(image.data(), static_cast<uint32_t>(image.size()));
    if (check.ok) return true;
    errors.push_back(name + ": the compiled song would be refused by the player (byte " + std::to_string(check.offset) +
                     ": " + check.message + ")");
    return false;
}

bool compileSongToFile(const std::string& midiPath, const std::string& bankPath, const std::string& outPath,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    std::vector<uint8_t> image;
    if (!compileSongFiles(midiPath, bankPath, image, errors, warnings)) return false;
    // The last guard: the player must take what is written.
    if (!songCheckCompiled(image, midiPath, errors)) {
        errors.back() += "; nothing written to " + outPath;
        return false;
    }
    std::string error;
    if (!outputWriteFile(outPath, image.data(), image.size(), error)) {
        errors.push_back(error);
        return false;
    }
    return true;
}
