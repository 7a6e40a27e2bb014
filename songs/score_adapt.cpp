/*
 * Fits a score to what a bank can play. A first scan of the whole score finds the channels with
 * notes, the programs they use and the drum groups struck. From that a plan moves channel 16's
 * part if need be, gives drum groups channels and picks and numbers the patches. The plan is
 * copied into a ScoreAdapter, which then changes events one at a time without looking back at the
 * score. The event visitor must give the same events on every run, since preparing runs it three
 * times: twice to scan and once to count what is dropped.
 */
#include "songs/score_adapt.h"

#include <algorithm>
#include <functional>
#include <map>

#include "songs/channel_fold.h"
#include "songs/score_warnings.h"

namespace {

constexpr uint8_t kControl = 0xB0, kProgram = 0xC0, kBend = 0xE0, kNoteOn = 0x90, kNoteOff = 0x80;
constexpr uint8_t kPedal = 64;  // the compiler plays the sustain pedal itself

// The kind must have its low four bits clear and the channel must be 0 to 15, because the two are
// or-ed together: 0xB0 with channel 9 gives status 0xB9.
MidiEvent channelEvent(uint64_t tick, uint8_t kind, uint8_t channel, uint8_t d1, uint8_t d2 = 0) {
    MidiEvent e;
    e.tick = tick;
    e.status = static_cast<uint8_t>(kind | channel);
    e.data1 = d1;
    e.data2 = d2;
    return e;
}

// In MIDI a note-on with velocity 0 ends a note, so a channel that has only those does not count
// as one with notes.
bool isNoteOn(const MidiEvent& e) { return e.kind() == kNoteOn && e.data2 > 0; }

// Channels count from 0 in the code and from 1 in messages: 9 reads as "channel 10".
std::string channelName(int ch) { return "channel " + std::to_string(ch + 1); }

// Where an event lies: its track (from 1) and tick; the first of two is the
// one the compiler reads first (the lower tick, then the earlier track).
struct Place {
    size_t track = 0;
    // The greatest tick stands for "never happened", so the first real event compared with it
    // comes before it.
    uint64_t tick = UINT64_MAX;
    // The order has to match the merge in ScoreBuild::read, which also takes the lower tick first
    // and the earlier track at equal ticks.
    bool before(const Place& o) const { return tick < o.tick || (tick == o.tick && track < o.track); }
};

}  // namespace

// The fold map is derived from the score map at each call, so the adapter and the start events get
// the same answer for a controller without sharing any state.
bool scoreControllerFolded(const ScoreMap& map, uint8_t c) { return channelFoldReads(foldMapOf(map), c); }

namespace {

// Where a channel with notes first needs a program: a program change, or
// (program 0) a note before the channel's first program change.
struct ProgramUse {
    Place place;
    int channel = 0;
    // Picks the wording of the error in playedPatches: a channel that never chose program 0 itself
    // is told that it plays before its first program change.
    bool byNote = false;
};

// What the score uses: channels with notes, where each first plays and first
// changes program, the programs of channels with notes, the drum groups.
struct ScoreUse {
    std::array<bool, 16> notes{};
    std::array<Place, 16> firstNote, firstProgram;
    // Keyed by the score's program number. The ascending order of the map is what playedPatches
    // numbers the kept patches by.
    std::map<int, ProgramUse> programs;
    std::vector<bool> groups;

    // Keeps the earliest place that needs each program. Events arrive track by track, not in time
    // order, so a later visit can be the earlier use: program 5 seen on track 2 at tick 960 and
    // then on track 3 at tick 480 ends up with track 3.
    void need(int program, const ProgramUse& u) {
        auto [it, added] = programs.emplace(program, u);
        if (!added && u.place.before(it->second.place)) it->second = u;
    }

    ScoreUse(const ScoreEvents& eachEvent, int drumChannel, const std::array<int, 128>& groupOf, size_t groupCount)
        : groups(groupCount, false) {
        // The first pass must finish before programs are collected: a program change is often
        // visited before the notes of its channel, and only channels with notes count. Without a
        // drum channel, drumChannel is -1 and equals no event's channel.
        eachEvent([&](size_t t, const MidiEvent& e) {
            // Meta and SysEx events carry no channel, so their low status bits must not be used as
            // one.
            if (e.status >= 0xF0) return;
            const int ch = e.channel();
            // Tracks are visited from 0, places count them from 1.
            const Place here{t + 1, e.tick};
            if (isNoteOn(e)) {
                notes[ch] = true;
                if (here.before(firstNote[ch])) firstNote[ch] = here;
                if (ch == drumChannel && groupOf[e.data1] >= 0) groups[static_cast<size_t>(groupOf[e.data1])] = true;
            } else if (e.kind() == kProgram && here.before(firstProgram[ch])) {
                firstProgram[ch] = here;
            }
        });
        // A program counts as used once a channel with notes selects it, even if no note follows
        // the change.
        eachEvent([&](size_t t, const MidiEvent& e) {
            if (e.status < 0xF0 && e.kind() == kProgram && notes[e.channel()] && e.channel() != drumChannel)
                need(e.data1, {{t + 1, e.tick}, e.channel(), false});
        });
        // Every channel starts on program 0; a change at a note's tick comes first.
        for (int ch = 0; ch < 16; ++ch)
            if (notes[ch] && ch != drumChannel && firstNote[ch].tick < firstProgram[ch].tick)
                need(0, {firstNote[ch], ch, true});
    }
};

// Adds to `count` instead of setting it, so that one total can run over two lists. The result
// points into `patches` and holds only while that vector is not changed.
const BankPatch* findByName(const std::vector<BankPatch>& patches, const std::string& name, int& count) {
    const BankPatch* found = nullptr;
    for (const BankPatch& p : patches) {
        if (p.name != name) continue;
        if (!found) found = &p;
        ++count;
    }
    return found;
}

}  // namespace

void scoreDrumGroups(const ScoreMap& map, std::vector<ScoreDrumGroup>& groups, std::array<int, 128>& groupOf) {
    groups = map.drumGroups;
    // The order of the fills decides who gets a note: first none, then the group for other notes,
    // then the listed groups over it. With two listed groups, the other one has index 2; note 36
    // listed in group 1 ends with 1, an unlisted note 50 with 2.
    groupOf.fill(-1);
    if (!map.drumChannel) return;
    if (!map.drumOther.empty()) {
        groupOf.fill(static_cast<int>(groups.size()));
        groups.push_back({map.drumOther, {}, map.drumsLine});
    }
    // Goes over the map's own list, which lacks the group appended above. A note listed in two
    // groups belongs to the later one. The mask keeps the index inside the 128 entries.
    for (size_t g = 0; g < map.drumGroups.size(); ++g)
        for (uint8_t n : map.drumGroups[g].notes) groupOf[n & 127] = static_cast<int>(g);
}

const BankPatch* scoreDrumPatch(const ScoreDrumGroup& group, const std::vector<BankPatch>& patches,
                                const std::vector<BankPatch>& bases, const std::string& bankName, bool& ofBank,
                                std::string& error) {
    const std::string at = bankName + ":" + std::to_string(group.line) + ": ";
    // One count runs over both lists, so a name that a bank patch shares with a base is ambiguous
    // and fails like a name used twice in the bank.
    int count = 0;
    const BankPatch* p = findByName(patches, group.patch, count);
    const BankPatch* base = findByName(bases, group.patch, count);
    if (count == 0) {
        error = at + "the drum map plays \"" + group.patch + "\", which is no patch of " + bankName +
                " nor of the GM starter bank";
        return nullptr;
    }
    if (count > 1) {
        error = at + "the drum map plays \"" + group.patch + "\", the name of " + std::to_string(count) +
                " patches of " + bankName;
        return nullptr;
    }
    // Set only on success; after a null result `ofBank` holds whatever the caller put there.
    ofBank = p != nullptr;
    return p ? p : base;
}

namespace {

// The phases of scoreAdaptPrepare, each working on what the ones before it
// found.
struct AdaptPlan {
    // The first six members are filled in this order by the braces in scoreAdaptPrepare, the
    // others by their defaults. The references belong to that call, so a plan must not outlive it.
    const ScoreMap& map;
    bool singer;
    const std::string& scoreName;
    const std::string& bankName;
    std::vector<std::string>& errors;
    std::vector<std::string>& warnings;
    int drumChannel = -1;
    std::vector<ScoreDrumGroup> groups = {};  // the listed ones in order, then the one for other notes
    std::array<int, 128> groupOf{};           // each drum note's group, -1 for none
    std::array<bool, 16> taken{};             // channels that play a part
    // The channel that takes channel 16's part, -1 while nothing moves.
    int singerMove = -1;
    std::vector<int> groupChannel = {};  // each group's channel, -1 for none
    std::vector<int> drumChannels = {};  // in group order
    // Score program to song program; stays empty when the song keeps all patches under their own
    // numbers.
    std::map<int, uint8_t> programOf = {};
    // The song program of each group. A group without a channel keeps 0, which startEvents does
    // not read.
    std::vector<uint8_t> groupProgram = {};

    std::string where(const Place& p) const { return midiLocation(scoreName, p.track, p.tick) + ": "; }

    // The drum groups and the group of each note.
    void drumGroups() {
        drumChannel = map.drumChannel ? *map.drumChannel : -1;
        scoreDrumGroups(map, groups, groupOf);
    }

    // Without a singer, channel 16 is an ordinary channel, which the engine
    // would sing with: its part moves to the lowest channel left free.
    bool moveSinger(const ScoreUse& use) {
        // Nothing to move counts as success; false means only that no channel was left, with the
        // error already added.
        if (singer || !use.notes[kScoreSpeechChannel]) return true;
        // Stops at the first hit, because singerMove is then no longer negative. The drum channel
        // is passed over even when it has no notes, so moved events never reach the drum rules of
        // the adapter.
        for (int ch = 0; ch < kScoreSpeechChannel && singerMove < 0; ++ch)
            if (!taken[static_cast<size_t>(ch)] && ch != drumChannel) singerMove = ch;
        if (singerMove < 0) {
            errors.push_back(where(use.firstNote[kScoreSpeechChannel]) +
                             "channel 16 plays notes, which only a bank with speech texts sings, and every other "
                             "channel plays notes too, so it has nowhere to move; leave a channel free in the score, "
                             "or move channel 16's part onto another channel");
            return false;
        }
        // Marks the channel as used before placeDrums looks for free ones; otherwise a drum group
        // could land on the moved part.
        taken[static_cast<size_t>(singerMove)] = true;
        warnings.push_back(scoreName + ": channel 16 moved to " + channelName(singerMove) + " (" + bankName +
                           " has no speech texts, so channel 16 does not sing)");
        return true;
    }

    // Drum groups onto free channels: the drum channel itself first, then the
    // lowest channels without notes; never the speech channel.
    void placeDrums(const ScoreUse& use) {
        // With drums on channel 10, notes on channels 1 to 4 and 10, and three groups in use, the
        // groups go to channels 10, 5 and 6 in that order.
        std::vector<int> free = {drumChannel};
        for (int ch = 0; ch < kScoreSpeechChannel; ++ch)
            if (!taken[static_cast<size_t>(ch)] && ch != drumChannel) free.push_back(ch);
        std::string placed, lost;
        size_t next = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            // A group that no note of the score strikes takes no channel and keeps -1.
            if (!use.groups[g]) continue;
            if (next < free.size()) {
                groupChannel[g] = free[next];
                drumChannels.push_back(free[next]);
                // `next` advances only at the end of this statement, after the lines above have
                // used the same entry.
                placed += (placed.empty() ? "" : ", ") + groups[g].patch + " on " + channelName(free[next++]);
            } else {
                lost += (lost.empty() ? "" : ", ") + groups[g].patch;
            }
        }
        const std::string whose = scoreName + ": " + channelName(drumChannel) + "'s drums: ";
        if (!placed.empty() && lost.empty()) warnings.push_back(whose + placed);
        // Dropping a group would lose its notes without a trace in the sound.
        if (!lost.empty())
            errors.push_back(whose + "no free channel left for " + lost +
                             " (every other channel but 16 plays notes); join groups in a bank's [drums] table or "
                             "leave a channel free");
    }

    // With played programs only those, renumbered from 0; else all of them.
    std::vector<BankPatch> playedPatches(const ScoreUse& use, const std::vector<BankPatch>& patches) {
        // All patches are kept under their numbers, so programOf stays empty and the adapter lets
        // program changes through as they are.
        if (!map.playedPrograms) return patches;
        std::vector<BankPatch> out;
        // Played programs 0, 24 and 40 become 0, 1 and 2. A program without a patch is reported
        // and skipped, and the loop goes on, so that one run names all that are missing.
        for (const auto& [program, u] : use.programs) {
            // The program is captured by an initialiser because a lambda cannot capture a
            // structured binding by name before C++20.
            const auto it = std::find_if(patches.begin(), patches.end(),
                                         [program = program](const BankPatch& p) { return p.program == program; });
            if (it == patches.end()) {
                errors.push_back(where(u.place) + channelName(u.channel) +
                                 (u.byNote ? " plays a note before its first program change, so on program 0"
                                           : " selects program " + std::to_string(program)) +
                                 ", which has no patch in " + bankName);
                continue;
            }
            // Read before the push, the size is the index the patch is about to get; the line
            // after the push gives the patch the same number.
            programOf[program] = static_cast<uint8_t>(out.size());
            out.push_back(*it);
            out.back().program = static_cast<int>(out.size() - 1);
        }
        return out;
    }

    // The drum patches behind the song's own: a patch of the bank keeps its
    // program unless only played programs are kept; others take the next.
    void addDrumPatches(const std::vector<BankPatch>& patches, const std::vector<BankPatch>& bases,
                        std::vector<BankPatch>& out) {
        groupProgram.assign(groups.size(), 0);
        // Groups that name the same patch share one program. Only successes are remembered, so a
        // patch that fails is reported again for each group that names it.
        std::map<std::string, uint8_t> drumProgramOf;
        for (size_t g = 0; g < groups.size(); ++g) {
            if (groupChannel[g] < 0) continue;
            const std::string& name = groups[g].patch;
            const auto known = drumProgramOf.find(name);
            if (known != drumProgramOf.end()) {
                groupProgram[g] = known->second;
                continue;
            }
            std::string error;
            bool ofBank = false;
            // Searches the bank's full list, not `out`: with played programs only, a drum patch
            // need not be among the patches kept so far.
            const BankPatch* p = scoreDrumPatch(groups[g], patches, bases, bankName, ofBank, error);
            if (!p) {
                errors.push_back(error);
                continue;
            }
            const std::string at = bankName + ":" + std::to_string(groups[g].line) + ": ";
            // The whole bank is already in `out` here, so the patch is there under its own program
            // and nothing is added.
            if (ofBank && !map.playedPrograms) {
                groupProgram[g] = static_cast<uint8_t>(p->program);
            } else {
                // Relies on `out` being in ascending program order, so that its last patch has the
                // highest number. If that is 40, the first added drum patch gets 41 and the next
                // one 42.
                const int program = out.empty() ? 0 : out.back().program + 1;
                // A program change carries seven bits, so 127 is the last program that can be
                // selected.
                if (program > 127) {
                    errors.push_back(at + "no program is left for the drum patch \"" + name +
                                     "\" (the bank's patches take them up to 127)");
                    continue;
                }
                out.push_back(*p);
                out.back().program = program;
                groupProgram[g] = static_cast<uint8_t>(program);
            }
            drumProgramOf[name] = groupProgram[g];
        }
    }

    // The start of every channel that plays: drum patches and start values.
    std::vector<MidiEvent> startEvents(const ScoreUse& use, const ControllerMap& controllers) const {
        // These events go into the score without passing through ScoreAdapter::apply, so they must
        // already have their final channels, programs and controller numbers.
        std::vector<MidiEvent> start;
        for (size_t g = 0; g < groups.size(); ++g) {
            const int ch = groupChannel[g];
            if (ch >= 0) start.push_back(channelEvent(0, kProgram, static_cast<uint8_t>(ch), groupProgram[g]));
        }
        // The drum programs are needed even when no controller map is active, so this return comes
        // after them.
        if (!controllers.active) return start;
        for (int ch = 0; ch < 16; ++ch) {
            // The drum channel counts only through drumChannels, that is, when a group was really
            // placed on it. Channel 16 counts only when it sings and has notes; its moved part
            // counts through singerMove.
            const bool plays = (use.notes[static_cast<size_t>(ch)] && ch != drumChannel && ch != kScoreSpeechChannel) ||
                               ch == singerMove ||
                               (ch == kScoreSpeechChannel && singer && use.notes[kScoreSpeechChannel]) ||
                               std::find(drumChannels.begin(), drumChannels.end(), ch) != drumChannels.end();
            if (!plays) continue;
            for (const ControllerStart& c : controllers.starts) {
                // Folding goes before mapping, as in applyOnChannel: a start value for a folded
                // volume, controller 7, is written as 0x87. A target of 0 means that there is no
                // controller to set.
                const uint8_t number =
                    scoreControllerFolded(map, c.from) ? static_cast<uint8_t>(kScoreFolded | c.from) : c.to;
                if (number != 0) start.push_back(channelEvent(0, kControl, static_cast<uint8_t>(ch), number, c.value));
            }
        }
        return start;
    }

    // What changes the sound first: drum notes no group plays.
    void warnUnplayedKeys(const ScoreAdapter::Drops& drops) {
        if (drops.unmappedKeys.empty()) return;
        std::string keys;
        size_t count = 0;
        // The keys come out in ascending order, each once, while `count` adds up all their notes.
        for (const auto& [key, n] : drops.unmappedKeys) {
            keys += (keys.empty() ? "" : ", ") + std::to_string(key);
            count += n;
        }
        warnings.push_back(scoreName + ": " + channelName(drumChannel) + ": " + std::to_string(count) +
                           " notes dropped: no drum group of " + bankName + " plays key" +
                           (drops.unmappedKeys.size() > 1 ? "s " : " ") + keys);
    }

    // Then what is ignored.
    void warnDropped(const ScoreAdapter::Drops& drops) {
        // Two reports, because the reasons differ: controllers the bank maps nowhere, and events
        // that have no place on their channel any more. Channels with a zero count are left out.
        ScoreDrops unmapped, ignored;
        for (int ch = 0; ch < 16; ++ch) {
            for (const auto& [c, n] : drops.controllers[static_cast<size_t>(ch)])
                unmapped.add(midiControllerName(static_cast<uint8_t>(c)), ch, n);
            if (drops.own[static_cast<size_t>(ch)] > 0)
                ignored.add("own events of channels without notes that now play another part", ch,
                            drops.own[static_cast<size_t>(ch)]);
        }
        if (drops.kitChanges > 0)
            ignored.add("drum kit changes (the drum map has one kit)", drumChannel, drops.kitChanges);
        unmapped.report(scoreName, "dropped (" + bankName + " maps no engine controller onto it)", warnings);
        ignored.report(scoreName, "ignored", warnings);
    }
};

}  // namespace

bool scoreAdaptPrepare(const ScoreEvents& eachEvent, const ScoreMap& map, bool singer, std::vector<BankPatch>& patches,
                       const std::vector<BankPatch>& bases, const std::string& scoreName, const std::string& bankName,
                       std::vector<std::string>& errors, std::vector<std::string>& warnings, ScoreAdapter& adapter) {
    // The caller's lists may already hold messages, so this call is judged by how much they grow.
    const size_t errorsBefore = errors.size(), warningsBefore = warnings.size();
    AdaptPlan plan{map, singer, scoreName, bankName, errors, warnings};
    plan.drumGroups();
    // Needs the group of each note, so the drum groups must be worked out before the scan.
    const ScoreUse use(eachEvent, plan.drumChannel, plan.groupOf, plan.groups.size());
    // A drum channel without notes is not treated as drums at all, and its groups get no channels.
    const bool drums = plan.drumChannel >= 0 && use.notes[static_cast<size_t>(plan.drumChannel)];
    plan.taken = use.notes;
    // Sized even without drums, because addDrumPatches and startEvents read an entry for every
    // group.
    plan.groupChannel.assign(plan.groups.size(), -1);
    if (!plan.moveSinger(use)) return false;
    // An error here does not stop the next two phases, so their errors are gathered too before the
    // check below.
    if (drums) plan.placeDrums(use);

    // The song's patches: with played programs only those, renumbered from
    // 0; then the drum patches.
    std::vector<BankPatch> out = plan.playedPatches(use, patches);
    plan.addDrumPatches(patches, bases, out);
    // Until here neither `patches` nor `adapter` has been changed, so both are as the caller gave
    // them when the result is false.
    if (errors.size() != errorsBefore) return false;
    if (out.empty() && !patches.empty()) {
        // Nothing plays: the song keeps the bank's first patch as program 0.
        out.push_back(patches.front());
        out.back().program = 0;
    }
    patches = std::move(out);

    ControllerMap controllers = controllerMapOf(map);
    // Only the address is kept, and each later apply reads through it.
    adapter.map_ = &map;
    // Uses `controllers` before the next line moves it away.
    adapter.start_ = plan.startEvents(use, controllers);
    adapter.controllers_ = std::move(controllers);
    adapter.drums_ = drums;
    adapter.drumChannel_ = plan.drumChannel;
    adapter.groupOf_ = plan.groupOf;
    adapter.groupChannel_ = plan.groupChannel;
    adapter.drumChannels_ = plan.drumChannels;
    adapter.singerMove_ = plan.singerMove;
    // Drum channels and the channel of the moved part: on those that have no notes of their own,
    // applyOnChannel drops the score's own events.
    adapter.claimed_ = plan.drumChannels;
    if (plan.singerMove >= 0) adapter.claimed_.push_back(plan.singerMove);
    adapter.notes_ = use.notes;
    adapter.programOf_ = plan.programOf;

    // What the score loses, counted over it once.
    ScoreAdapter::Drops drops;
    std::vector<MidiEvent> scratch;
    // A trial run through the same code that later changes the score, so the counts cannot differ
    // from what is really dropped. It must come after the adapter's fields are set; the events it
    // makes are thrown away.
    eachEvent([&](size_t, const MidiEvent& e) {
        scratch.clear();
        adapter.apply(e, scratch, &drops);
    });
    plan.warnUnplayedKeys(drops);
    // Taken between the two warning steps on purpose: up to here the warnings tell of moved parts,
    // placed drums and lost notes, and those added after it are not counted.
    adapter.soundWarnings_ = warnings.size() - warningsBefore;
    plan.warnDropped(drops);
    return true;
}

void ScoreAdapter::apply(const MidiEvent& in, std::vector<MidiEvent>& out, Drops* drops) const {
    if (in.status >= 0xF0) {
        out.push_back(in);
        return;
    }
    const uint8_t kind = in.kind();
    if (in.channel() == kScoreSpeechChannel && singerMove_ >= 0) {
        MidiEvent moved = in;
        // The new channel is set first, so the rest of the rules see only that one: with the part
        // moved to index 4, a note-on 0x9F becomes 0x94. The `moved` flag keeps it from being
        // dropped as an own event of a claimed channel.
        moved.status = static_cast<uint8_t>(kind | singerMove_);
        return applyOnChannel(moved, true, out, drops);
    }
    applyOnChannel(in, false, out, drops);
}

void ScoreAdapter::applyOnChannel(const MidiEvent& in, bool moved, std::vector<MidiEvent>& out, Drops* drops) const {
    // The rules run in order: drums, claimed channels, then the general renumbering. What the drum
    // rules do not settle goes on to the general ones and stays on the drum channel.
    const ScoreMap& map = *map_;
    const int ch = in.channel();
    const uint8_t kind = in.kind();
    if (drums_ && ch == drumChannel_) {
        if (kind == kNoteOn || kind == kNoteOff) {
            const int g = groupOf_[in.data1];
            // In a prepared adapter every group with a struck note has a channel, so -1 for a
            // known group loses only note-offs that end nothing.
            const int to = g >= 0 ? groupChannel_[static_cast<size_t>(g)] : -1;
            if (to >= 0) out.push_back(channelEvent(in.tick, kind, static_cast<uint8_t>(to), in.data1, in.data2));
            // Only starts are counted, so the warning gives a number of notes and not of events.
            if (drops && g < 0 && isNoteOn(in)) drops->unmappedKeys[in.data1]++;
            return;
        }
        // A program change let through would replace the drum patch that the start events select
        // at tick 0.
        if (kind == kProgram) {
            if (drops) ++drops->kitChanges;
            return;
        }
        if (kind == kControl && scoreControllerFolded(map, in.data1)) {
            // Levels go to every drum channel; the drums take no bend range.
            if (in.data1 == kScoreVolume || in.data1 == kScoreExpression)
                for (int to : drumChannels_)
                    out.push_back(
                        channelEvent(in.tick, kind, static_cast<uint8_t>(to), in.data1 | kScoreFolded, in.data2));
            return;
        }
        // One copy goes to each drum channel, because the part that was on one channel is now
        // spread over several.
        if (kind == kControl && controllerMapTo(controllers_, in.data1) != 0) {
            for (int to : drumChannels_)
                out.push_back(channelEvent(in.tick, kind, static_cast<uint8_t>(to),
                                           controllerMapTo(controllers_, in.data1), in.data2));
            return;
        }
        if (kind == kBend) return;
    } else if (!moved && !notes_[static_cast<size_t>(ch)] &&
               std::find(claimed_.begin(), claimed_.end(), ch) != claimed_.end()) {
        // A channel without notes that now plays drums or channel 16's part:
        // its own program changes and controllers would change them.
        if (drops) ++drops->own[static_cast<size_t>(ch)];
        return;
    }
    MidiEvent e = in;
    if (kind == kProgram) {
        // No entry means that programs keep their numbers or that the channel has no notes; the
        // change then passes as it is.
        const auto it = programOf_.find(e.data1);
        if (it != programOf_.end()) e.data1 = it->second;
    } else if (kind == kControl && scoreControllerFolded(map, e.data1)) {
        // Controller 7 becomes 0x87, above the 127 a score's own controllers reach, which is how
        // ScoreBuild::channelEvent tells it from an engine controller 7.
        e.data1 |= kScoreFolded;
    } else if (kind == kControl && map.controllers && e.data1 != kPedal) {
        const uint8_t mapped = controllerMapTo(controllers_, e.data1);
        if (mapped != 0) {
            // An unmapped 1 to 7 has to be dropped here, since ScoreBuild would take it for the
            // engine's own controller. Other unmapped numbers, such as 74, pass and are counted as
            // ignored there.
            e.data1 = mapped;
        } else if (e.data1 >= 1 && e.data1 <= 7) {
            if (drops) ++drops->controllers[static_cast<size_t>(ch)][e.data1];
            return;
        }
    }
    out.push_back(std::move(e));
}

bool scoreAdapt(MidiFile& score, const ScoreMap& map, bool singer, std::vector<BankPatch>& patches,
                const std::vector<BankPatch>& bases, const std::string& scoreName, const std::string& bankName,
                std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    // Reads the score by reference, so the tracks must stay unchanged until scoreAdaptPrepare has
    // returned; on failure they are left as they were.
    const ScoreEvents eachEvent = [&score](const std::function<void(size_t, const MidiEvent&)>& visit) {
        for (size_t t = 0; t < score.tracks.size(); ++t)
            for (const MidiEvent& e : score.tracks[t].events) visit(t, e);
    };
    ScoreAdapter adapter;
    if (!scoreAdaptPrepare(eachEvent, map, singer, patches, bases, scoreName, bankName, errors, warnings, adapter))
        return false;
    for (size_t t = 0; t < score.tracks.size(); ++t) {
        // The start events head the first track. As the merge prefers the earlier track at equal
        // ticks, they come before all the score's own events at tick 0.
        std::vector<MidiEvent> events = t == 0 ? adapter.start() : std::vector<MidiEvent>{};
        // Passes no counters, because scoreAdaptPrepare has already counted and reported the
        // drops.
        for (const MidiEvent& e : score.tracks[t].events) adapter.apply(e, events, nullptr);
        score.tracks[t].events = std::move(events);
    }
    return true;
}
