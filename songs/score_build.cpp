/*
 * Merges a score's tracks by tick into one list of tempo and signature changes and separate note,
 * program, bend and controller lists for each channel. The read loop hands meta events and channel
 * events to their handlers, which append to those lists and push an origin beside each entry, so
 * the two must grow together. Later events depend on state left by earlier ones, such as the
 * pedal, sounding keys and delayed note ends, so events must come in merged order. Counters
 * gathered on the way become warnings in a last step, which needs the reading to be done.
 */
#include "songs/score_build.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <queue>

#include "songs/score_adapt.h"
#include "songs/score_warnings.h"

// Only records the error; the caller decides whether reading goes on.
void ScoreBuild::error(const Origin& o, const std::string& what) {
    errors.push_back(midiLocation(name, o.track, o.tick) + ": " + what);
}

void ScoreBuild::global(const Origin& o, bool tempoKind, uint32_t tempo, uint8_t num, uint8_t den, uint8_t third) {
    GlobalBuild* last = globals.empty() ? nullptr : &globals.back();
    // A tempo and a signature at one tick share an entry, but a second tempo at that tick starts a
    // new one.
    const bool join = last && last->origin.tick == o.tick && (tempoKind ? !last->hasTempo : !last->hasSignature);
    if (!join) {
        // A new entry starts from the values in force, so each is complete by itself: after 3/4 at
        // tick 0, a tempo change at tick 960 still says 3/4.
        GlobalEvent e = last ? last->event : GlobalEvent{0, kDefaultTempo, 4, 4, 8};
        e.tick = static_cast<uint32_t>(o.tick);
        globals.push_back({e, o, false, false});
        // The push may have moved the vector's storage, so the old pointer must not be used after
        // it.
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

void ScoreBuild::meta(const Origin& o, const MidiEvent& e) {
    const MidiPayload& d = e.payload;
    switch (e.data1) {
    case kMetaTempo:
        if (d.size() != 3) return error(o, "tempo meta event of " + std::to_string(d.size()) + " bytes (3 needed)");
        // Three bytes, highest first, in microseconds per quarter note: 07 A1 20 is 500000, or 120
        // beats a minute.
        return global(o, true, (uint32_t(d[0]) << 16) | (d[1] << 8) | d[2], 0, 0, 0);
    case kMetaTimeSignature:
        if (d.size() != 4) {
            return error(o, "time signature meta event of " + std::to_string(d.size()) + " bytes (4 needed)");
        }
        // The byte is a power of two: 2^7 is 128 and fits the result, 2^8 would be 256 and turn
        // into 0.
        if (d[1] > 7) {
            return error(o,
                         "time signature denominator 2^" + std::to_string(d[1]) + " does not fit a byte (at most 2^7)");
        }
        return global(o, false, 0, d[0], static_cast<uint8_t>(1u << d[1]), d[3]);
    // These change nothing in the sound and are not counted as ignored.
    case kMetaEndOfTrack:
    case kMetaTrackName: return;
    default: ++droppedOther[midiMetaName(e.data1) + " meta events"];
    }
}

uint8_t ScoreBuild::controllerNow(const ChannelBuild& c, int k) {
    // `k` must be 1 to 7. With nothing written yet, controller 7 counts as 127 and the others as
    // 0.
    const auto& list = c.data.controllers[static_cast<size_t>(k - 1)];
    return list.empty() ? (k == 7 ? 127 : 0) : list.back().a;
}

void ScoreBuild::controller(ChannelBuild& c, const Origin& o, int k, uint8_t value, bool always) {
    // Without `always`, a value already in force is not written again, which keeps the lists
    // short.
    if (!always && controllerNow(c, k) == value) return;
    // The cast drops the high bits, so with tick-wrap allowed tick 4294967296 is stored as 0.
    c.data.controllers[static_cast<size_t>(k - 1)].push_back({static_cast<uint32_t>(o.tick), value, 0});
    c.controllerOrigin[static_cast<size_t>(k - 1)].push(o);
}

void ScoreBuild::noteEnd(ChannelBuild& c, const Origin& o, uint8_t key) {
    // If the pedal holds the key, no end is written now; otherwise the end is a note entry with
    // velocity 0.
    if (!c.pedalHolds(o, key)) c.note(o, key, 0);
}

void ScoreBuild::lateEndsUpTo(ChannelBuild& c, uint64_t tick, size_t track) {
    // Works from the front because lateEnds is kept sorted by tick. Each end is written at its own
    // due tick, not at that of the event that triggers this, and the key's `late` flag is cleared
    // along with its entry.
    while (!c.lateEnds.empty() && c.lateEnds.front().first <= tick) {
        c.note({track, c.lateEnds.front().first}, c.lateEnds.front().second, 0);
        c.late[c.lateEnds.front().second] = false;
        c.lateEnds.erase(c.lateEnds.begin());
    }
}

uint64_t ScoreBuild::shortestNote() const {
    const uint32_t tempo = globals.empty() ? kDefaultTempo : globals.back().event.tempo;
    // Ticks that last at least 5 ms at the latest tempo read, rounded up and never below 1. With
    // 480 ticks to a quarter note and tempo 500000, 4.8 ticks become 5. The divisor is at least 1,
    // so a tempo of 0 does not divide by zero.
    return std::max<uint64_t>(1, (uint64_t{5000} * division + tempo - 1) / std::max<uint32_t>(tempo, 1));
}

void ScoreBuild::write(ChannelBuild& c, const Origin& o, const FoldWrites& w) {
    for (int i = 0; i < w.count; ++i)
        controller(c, o, w.at[static_cast<size_t>(i)].controller, w.at[static_cast<size_t>(i)].value, false);
}

void ScoreBuild::bend(ChannelBuild& c, const Origin& o, int value) {
    const FoldWrites w = channelFoldBend(c.fold, foldMap, value);
    // The limit is checked after the fold has been given the new value, so it is this bend that
    // gets counted.
    if (channelFoldBendHeld(c.fold, foldMap)) ++bendsHeld;
    write(c, o, w);
}

void ScoreBuild::folded(ChannelBuild& c, const Origin& o, uint8_t number, uint8_t value) {
    const bool bendRange = number == kScoreDataEntry || number == kScoreDataEntryFine;
    const bool rpn0 = c.fold.rpnCoarse == 0 && c.fold.rpnFine == 0;
    const FoldWrites w = channelFoldController(c.fold, foldMap, number, value);
    // RPN 0 is the bend range. Changing it while the wheel is off centre can push the present bend
    // past the limit, so it is checked again here.
    if (bendRange && rpn0 && channelFoldBendHeld(c.fold, foldMap)) ++bendsHeld;
    write(c, o, w);
}

void ScoreBuild::channelMode(ChannelBuild& c, const Origin& o, uint8_t number) {
    if (number == 120 || number == 123) {
        // All notes off ends them as note-offs would; all sound off at once.
        if (number == 120) c.pedalTo(o, 0);
        // A key struck several times gets one end for each strike; the outer loop stops as soon as
        // nothing sounds.
        for (size_t key = 0; key < 128 && c.soundingNotes > 0; ++key)
            for (; c.sounding[key] > 0; --c.sounding[key], --c.soundingNotes) noteEnd(c, o, static_cast<uint8_t>(key));
        return;
    }
    // Reset all controllers: modulation 0, expression full, pedal up,
    // bend centred; volume and pan stay.
    c.pedalTo(o, 0);
    // With a controller map, modulation is whichever engine controller it leads to, and 0 means
    // none.
    const uint8_t modulation = map && map->controllers ? (*map->controllers)[1].to : 1;
    if (modulation != 0) controller(c, o, modulation, 0, false);
    write(c, o, channelFoldReset(c.fold, foldMap));
    // When levels are folded, the fold reset above deals with expression; otherwise its mapped
    // controller must be set to full here.
    if (foldMap.levels == 0 && map && map->controllers && (*map->controllers)[kScoreExpression].to != 0) {
        controller(c, o, (*map->controllers)[kScoreExpression].to, 127, false);
    }
    // Centre is low byte 0 and high byte 64, that is 64 * 128 = 8192. Nothing is written if the
    // channel has never bent or is already centred.
    if (!foldMap.bends && !c.data.bends.empty() && !(c.data.bends.back().a == 0 && c.data.bends.back().b == 64)) {
        c.data.bends.push_back({static_cast<uint32_t>(o.tick), 0, 64});
        c.bendOrigin.push(o);
    }
}

void ScoreBuild::channelEvent(const Origin& o, const MidiEvent& e) {
    ChannelBuild& c = channels[e.channel()];
    const uint8_t kind = e.kind();
    const bool noteOn = kind == 0x90 && e.data2 > 0;
    const bool noteOff = kind == 0x80 || (kind == 0x90 && e.data2 == 0);
    // Delayed ends due by now go in before this event, so the note list stays in tick order.
    lateEndsUpTo(c, o.tick, o.track);
    if (noteOn) {
        // A note struck again while its end waits: end it first.
        c.pedalStrikes(o, e.data1);
        if (c.late[e.data1]) {
            const auto at = std::find_if(c.lateEnds.begin(), c.lateEnds.end(),
                                         [&](const std::pair<uint64_t, uint8_t>& l) { return l.second == e.data1; });
            // The waiting end is due after this tick, so it is brought forward; left in place, it
            // would cut off the new strike.
            c.note(o, e.data1, 0);
            c.lateEnds.erase(at);
            c.late[e.data1] = false;
        }
        c.note(o, e.data1, channelFoldVelocity(foldMap, e.data2));
        // The key's count stops at 255, and the total rises only with it, so the total stays the
        // sum of the keys.
        if (c.sounding[e.data1] < 255) ++c.sounding[e.data1], ++c.soundingNotes;
        c.struck[e.data1] = o.tick;
    } else if (noteOff) {
        const bool sounds = c.sounding[e.data1] > 0;
        if (sounds) --c.sounding[e.data1], --c.soundingNotes;
        // A note that ends on the tick it started would have no length, so under a score map its
        // end is put off: struck and released at tick 960 with a shortest note of 5 ticks, it ends
        // at 965. This needs the pedal up and no other end waiting for the key.
        if (map && sounds && !c.pedal.down && c.struck[e.data1] == o.tick && !c.late[e.data1]) {
            const uint64_t due = o.tick + shortestNote();
            // Searched by due tick and not simply appended, because a faster or slower tempo in
            // between can make a later note due earlier.
            auto at = std::upper_bound(c.lateEnds.begin(), c.lateEnds.end(), due,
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
        if (foldMap.bends) {
            // Joins the two seven-bit halves and moves the centre to 0: bytes 0 and 64 give 0, 127
            // and 127 give 8191.
            bend(c, o, ((e.data2 << 7) | e.data1) - 8192);
        } else {
            c.data.bends.push_back({static_cast<uint32_t>(o.tick), e.data1, e.data2});
            c.bendOrigin.push(o);
        }
    } else if (kind == 0xB0 && (e.data1 & kScoreFolded)) {
        // Takes off the mark set by the adapter: 0x87 is folded controller 7 again.
        folded(c, o, e.data1 & 0x7F, e.data2);
    } else if (kind == 0xB0 && e.data1 >= 1 && e.data1 <= 7) {
        controller(c, o, e.data1, e.data2);
    } else if (kind == 0xB0 && e.data1 == 64) {
        c.pedalTo(o, e.data2);
    } else if (kind == 0xB0 && (e.data1 == 120 || e.data1 == 121 || e.data1 == 123)) {
        channelMode(c, o, e.data1);
    } else if (kind == 0xB0) {
        // Choosing an NRPN leaves the bend range to data entry no more.
        if (e.data1 == 98 || e.data1 == 99) channelFoldNrpn(c.fold);
        ++c.dropped[midiControllerName(e.data1)];
    } else {
        ++c.dropped[kind == 0xA0 ? "polyphonic aftertouch" : "channel pressure"];
    }
}

void ScoreBuild::reserveLists(ScoreSource& src) {
    // Controller k is counted in slot 2 + k, so 1 to 7 use slots 3 to 9. The counts only size the
    // lists; delayed or folded writes may add more entries and the vectors then grow.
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

void ScoreBuild::read(ScoreSource& src, bool wrap, const std::string& bankName, int bankLine) {
    source = &src;
    foldMap = map ? foldMapOf(*map) : FoldMap{};
    reserveLists(src);
    // Merge the tracks by tick; at equal ticks the earlier track and the
    // earlier event of a track come first: each track's next event
    // waits in a queue ordered by (tick, track).
    src.rewind();
    using Head = std::pair<uint64_t, size_t>;
    // std::greater puts the smallest pair on top. Only one event of each track waits at a time, so
    // the score need not be held in memory.
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<MidiEvent> waiting(src.tracks());
    for (size_t t = 0; t < src.tracks(); ++t)
        if (src.next(t, waiting[t])) heads.push({waiting[t].tick, t});
    size_t atThisTick = 0;
    while (!heads.empty()) {
        const auto [tick, t] = heads.top();
        heads.pop();
        // Taken out before the track's next event is read into the same slot.
        const MidiEvent e = std::move(waiting[t]);
        if (src.next(t, waiting[t])) heads.push({waiting[t].tick, t});
        const Origin o{t + 1, tick};
        if (tick > 0xFFFFFFFFu && !wrap) {
            error(o,
                  "event past tick 4294967295, the last a song can hold (past it the player counts from 0 "
                  "again)");
            // Reading ends here, so the closing steps after the loop are not done for this score.
            return;
        }
        // The zero test is for the very first event, whose tick may equal the starting lastTick.
        // The track kept is that of the first event at the tick.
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
        // No event follows to lift the pedal or bring the delayed ends due, so both are settled
        // here; the greatest tick makes every waiting end due.
        c.pedalTo({lastTickTrack, lastTick}, 0);
        lateEndsUpTo(c, UINT64_MAX, lastTickTrack);
    }
}

void ScoreBuild::reportDropped() {
    ScoreDrops drops;
    for (size_t ch = 0; ch < 16; ++ch) {
        const ChannelBuild& c = channels[ch];
        for (const auto& [kind, count] : c.dropped) drops.add(kind, static_cast<int>(ch), count);
        // Without notes nothing on the channel can be heard, so its other entries are reported as
        // ignored although they are in the lists.
        if (c.data.notes.empty()) {
            size_t others = c.data.programs.size() + c.data.bends.size();
            for (const auto& list : c.data.controllers) others += list.size();
            if (others)
                drops.add("program, pitch-bend and controller events of channels without notes", static_cast<int>(ch),
                          others);
        }
    }
    for (const auto& [kind, count] : droppedOther) drops.addGlobal(kind, count);
    drops.report(name, "ignored", warnings);
    if (bendsHeld > 0) {
        // Relies on bends being held only under a map that has bend settings.
        const ScoreBend& b = *map->bend;
        char range[16];
        // With 32 steps to a semitone, 127 / 32 is shown as 3.97.
        std::snprintf(range, sizeof range, "%.2f", 127.0 / b.stepsPerSemitone);
        sound.push_back(name + ": " + std::to_string(bendsHeld) + " pitch bends go past " + range +
                        " semitones, the most the bank's bend controllers hold (127 steps of 1/" +
                        std::to_string(b.stepsPerSemitone) + " semitone): played at " + range);
    }
    // Goes to `sound` and not among the ignored events, because the note is played, only longer
    // than written.
    if (notesLengthened > 0)
        sound.push_back(name + ": " + std::to_string(notesLengthened) +
                        " notes end at the tick they start at: each lasts 5 ms, so that it sounds");
}
