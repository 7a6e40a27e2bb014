// The checks of a score read into lists (score_build.h) against what the
// player can hold: delta times, scheduler blocks, long spans, the bank's
// changes, time signatures and the MIDI clock.
#include <algorithm>

#include "player/song_image.h"
#include "songs/midi_clock.h"
#include "songs/score_build.h"
#include "songs/song_compile.h"
#include "songs/song_steps.h"

// Turns what the player cannot count or hold into errors and warnings that name the track and tick
// of the event at fault. check() drives the work: signatures first, then the global changes, the
// delta times of each channel that has notes, the scheduler blocks, and last the long spans.
// applyChanges() belongs before it, as check() reads the tempos and the tempoFromBank marks it
// sets. checkBlocks(), checkSpans() and placeOnClock() move the channel lists into a temporary
// song and back, so nothing may read a channel's data in between.
void ScoreBuild::checkDeltas(const std::vector<ChannelEvent>& list, const OriginList& origin, const std::string& what) {
    if (list.empty()) return;
    const Origin first = origin.at(0, list);
    Origin previous = first;
    for (size_t i = 1; i < list.size(); ++i) {
        const Origin o = origin.at(i, list);
        // Both ticks are 64 bits wide, so a list that passes 2^32 still measures right: 0xFFFFFFFF
        // to 0x100000001 gives 2. The subtraction is unsigned and needs the list in tick order, as
        // a step backwards would come out as a huge delta.
        const uint64_t delta = o.tick - previous.tick;
        if (delta > kMaxDeltaTicks) {
            error(o, what + ": " + std::to_string(delta) +
                         " ticks after the previous event of the list (a delta time holds at most " +
                         std::to_string(kMaxDeltaTicks) + ")");
        }
        previous = o;
    }
    // The first event has no predecessor in the loop, so its delta is its distance from tick 0.
    if (first.tick > kMaxDeltaTicks) {
        error(first, what + ": the first event lies after tick " + std::to_string(kMaxDeltaTicks) +
                         ", beyond a delta time from the start");
    }
}

// Runs the player's own walk over an image built from the channel lists alone, first with a buffer
// that takes a whole step, then, where that passes the limit, again with the player's block size
// to find the event it stops at.
void ScoreBuild::checkBlocks(const PatchBank& bank, const std::string& bankName) {
    std::vector<uint8_t> image;
    {
        // The lists lent to a song of their own, and taken back.
        SongData lists;
        for (size_t ch = 0; ch < 16; ++ch) lists.channels[ch] = std::move(channels[ch].data);
        image = songBuild(lists);
        // The lists must be back before the walk, because cutOrigin() looks events up in them.
        for (size_t ch = 0; ch < 16; ++ch) channels[ch].data = std::move(lists.channels[ch]);
    }
    SongIndex index{};
    if (!songRead(index, image.data())) return;
    // No message is longer than 3 bytes, and a step holds the events of one tick.
    std::vector<uint8_t> block(3 * mostAtOneTick + 1);
    ChannelWalk walk;
    uint32_t next = 0xFFFFFFFFu;
    // 0xFFFFFFFF in `next` means no event is left; it is set again before each step, so a step
    // that finds nothing more ends the loop.
    channelWalkRewind(walk, index, next);
    std::set<uint32_t> split;
    while (next != 0xFFFFFFFFu) {
        const uint32_t now = next;
        next = 0xFFFFFFFFu;
        // The step moves `walk` on, so the state before it is kept for a second run over the same
        // tick.
        ChannelWalk cut = walk;
        const uint32_t length =
            channelWalkStep(walk, index, now, next, block.data(), static_cast<uint32_t>(block.size()));
        if (length <= kMidiBlockSize) continue;
        // Noted before the bank's list is consulted, so that the loop below can tell which listed
        // ticks really needed splitting.
        split.insert(now);
        // The binary search relies on splitBlocks being in ascending order.
        if (std::binary_search(bank.splitBlocks.begin(), bank.splitBlocks.end(), now)) continue;
        uint32_t ignored = 0xFFFFFFFFu;
        // The shorter buffer leaves the stopping place in cut.resume. The next tick it finds goes
        // to `ignored`, so the main walk's `next` stays as it was.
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

// The walk's indexes fit the build's lists because the image was made from those same lists, in
// the same order.
Origin ScoreBuild::cutOrigin(const ChannelWalk& walk) const {
    const StepResume& r = walk.resume;
    const ChannelBuild& c = channels[r.channel];
    const ChannelPlayState& s = walk.channels[r.channel];
    if (r.list == kStepProgram) return c.programOrigin.at(s.programs.index, c.data.programs);
    if (r.list == kStepBend) return c.bendOrigin.at(s.bends.index, c.data.bends);
    if (r.list == kStepNotes) return c.noteOrigin.at(s.notes.index, c.data.notes);
    // What is left is a controller list; their numbers must follow one another from
    // kStepController1, which gives k = 0 for controller 1.
    const int k = r.list - kStepController1;
    return c.controllerOrigin[k].at(s.controllers[k].index, c.data.controllers[k]);
}

// Every tick asked for gets an entry, so callers may use at() on the result. The source is left at
// the end of its tracks, and a later reader has to rewind it.
std::map<uint64_t, size_t> ScoreBuild::tracksAt(const std::set<uint64_t>& ticks) const {
    std::map<uint64_t, size_t> found;
    for (uint64_t tick : ticks) found[tick] = 0;
    if (source) {
        source->rewind();
        MidiEvent e;
        for (size_t t = 0; t < source->tracks(); ++t)
            while (source->next(t, e)) {
                const auto it = found.find(e.tick);
                // 0 stands for not found yet. Tracks are read in order and only a 0 is replaced,
                // so a tick present in tracks 3 and 5 gives 3.
                if (it != found.end() && it->second == 0) it->second = t + 1;
            }
    }
    for (auto& [tick, track] : found) track = track == 0 ? 1 : track;
    return found;
}

// The spans depend on tempo as well as ticks, so the global events go into the temporary song too,
// with any tempo the bank has already put in.
void ScoreBuild::checkSpans(uint32_t division, const PatchBank& bank, const std::string& bankName) {
    SongData song;
    song.timeDivision = division;
    for (const GlobalBuild& g : globals) song.globals.push_back(g.event);
    for (size_t ch = 0; ch < 16; ++ch) song.channels[ch] = std::move(channels[ch].data);
    const std::vector<LongSpan> spans = songLongSpans(song);
    for (size_t ch = 0; ch < 16; ++ch) channels[ch].data = std::move(song.channels[ch]);
    // Ticks are gathered first so that the score is read once for all the messages, not once for
    // each span.
    std::set<uint64_t> unlisted;
    for (const LongSpan& span : spans)
        if (!std::binary_search(bank.longSpans.begin(), bank.longSpans.end(), span.tick)) unlisted.insert(span.tick);
    const std::map<uint64_t, size_t> trackAt = tracksAt(unlisted);
    for (const LongSpan& span : spans) {
        // The same test as the one that filled `unlisted`; if the two differed, trackAt.at() could
        // throw for a tick it does not hold.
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

void ScoreBuild::applyChanges(const PatchBank& bank, const std::string& bankName) {
    for (const BankChange& c : bank.changes) {
        const std::string where = bankName + ":" + std::to_string(c.line) + ": [[song.change]]: ";
        // Changes are numbered from 0: with three in the score, 0 to 2 are valid.
        if (c.event >= globals.size()) {
            errors.push_back(where + "the score has " + std::to_string(globals.size()) +
                             " tempo/time-signature changes, none numbered " + std::to_string(c.event));
            continue;
        }
        GlobalBuild& g = globals[c.event];
        // The tick confirms that the number still names the change the bank means. An entry that
        // fails either test is left out whole, and the later ones are still applied.
        if (g.origin.tick != c.tick) {
            errors.push_back(where + "change " + std::to_string(c.event) + " lies at tick " +
                             std::to_string(g.origin.tick) + " of the score, not at tick " + std::to_string(c.tick));
            continue;
        }
        if (c.tempo) {
            g.event.tempo = *c.tempo;
            // Exempts this tempo from the kMaxTempo error in check().
            g.tempoFromBank = true;
        }
        if (c.denominator) g.event.denominator = *c.denominator;
    }
}

void ScoreBuild::checkSignatures() {
    for (const GlobalBuild& g : globals) {
        // A denominator of 0 (from the bank) has no steps per bar.
        const int steps = g.event.denominator == 0 ? 0 : g.event.numerator * 32 / g.event.denominator;
        // The division drops the remainder: 3/8 gives 96 / 8 = 12 steps and passes, while 1/64
        // gives 0 and 8/1 gives 256, and both are warned about. Changes that carry only a tempo
        // are passed over.
        if (g.hasSignature && (steps < 1 || steps > 255)) {
            warnings.push_back(midiLocation(name, g.origin.track, g.origin.tick) + ": time signature " +
                               std::to_string(g.event.numerator) + "/" + std::to_string(g.event.denominator) + " has " +
                               std::to_string(steps) +
                               " steps per bar in the beat table, which counts bars only for 1 to 255");
        }
    }
}

// On an early return the division, the ticks and clockFactor all stay as they were. Otherwise
// `division` is replaced for the caller, who must go on with the new value.
void ScoreBuild::placeOnClock(uint32_t& division, const PatchBank& bank) {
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
    // Pairs the changes by index and takes back only the tick. origin.tick keeps the score's own
    // tick for messages, whereas OriginList::at() takes its low bits from the list and so follows
    // the moved channel events.
    for (size_t i = 0; i < globals.size(); ++i) globals[i].event.tick = song.globals[i].tick;
    division = song.timeDivision;
    clockFactor = placed.factor;
}

void ScoreBuild::check(uint32_t division, const PatchBank& bank, const std::string& bankName) {
    checkSignatures();
    uint64_t prev = 0;
    for (const GlobalBuild& g : globals) {
        if (g.event.tempo > kMaxTempo && !g.tempoFromBank) {
            error(g.origin, "tempo " + std::to_string(g.event.tempo) +
                                " us per quarter note is above the player's limit of " + std::to_string(kMaxTempo));
        }
        // `prev` starts at 0, so the first change is measured from the start of the score.
        if (g.origin.tick - prev > kMaxDeltaTicks) {
            error(g.origin, "tempo/time signature change " + std::to_string(g.origin.tick - prev) +
                                " ticks after the previous one (a delta time holds at most " +
                                std::to_string(kMaxDeltaTicks) + ")");
        }
        prev = g.origin.tick;
    }
    // Counted after the global checks, so only a channel delta error holds back checkBlocks(); a
    // tempo error does not, since the image measured there has no global events.
    const size_t before = errors.size();
    for (size_t ch = 0; ch < 16; ++ch) {
        const ChannelBuild& c = channels[ch];
        if (c.data.notes.empty()) continue;
        const std::string what = "channel " + std::to_string(ch + 1);
        checkDeltas(c.data.notes, c.noteOrigin, what + " notes");
        checkDeltas(c.data.programs, c.programOrigin, what + " program changes");
        checkDeltas(c.data.bends, c.bendOrigin, what + " pitch bends");
        for (int k = 0; k < 7; ++k)
            checkDeltas(c.data.controllers[k], c.controllerOrigin[k], what + " controller " + std::to_string(k + 1));
    }
    // Blocks are measured on the delta times the image holds.
    if (errors.size() == before) checkBlocks(bank, bankName);
    checkSpans(division, bank, bankName);
}
