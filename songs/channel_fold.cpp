/*
 * Keeps a channel's volume, expression, RPN choice and bend, and turns each event into the engine
 * controller writes it causes. An event first updates the ChannelFold, then the writes are worked
 * out from the stored state, so a new volume is combined with the expression already set. Without
 * the matching map the state still changes but no write results.
 */
#include "songs/channel_fold.h"

#include <algorithm>
#include <cstdlib>

#include "songs/score_adapt.h"

FoldMap foldMapOf(const ScoreMap& map) {
    FoldMap m;
    if (map.levels) m.levels = *map.levels;
    if (map.bend) {
        m.bends = true;
        m.bend = *map.bend;
    }
    return m;
}

bool channelFoldReads(const FoldMap& m, uint8_t number) {
    if (m.levels != 0 && (number == kScoreVolume || number == kScoreExpression)) return true;
    return m.bends && (number == kScoreDataEntry || number == kScoreDataEntryFine || number == kScoreRpnFine ||
                       number == kScoreRpn);
}

FoldWrites channelFoldBend(ChannelFold& c, const FoldMap& m, int bend) {
    c.bendValue = bend;
    FoldWrites w;
    if (!m.bends) return w;
    const int steps = gmBendSteps(c.bendValue, c.bendRangeCents, m.bend.stepsPerSemitone);
    // Both controllers are written each time, so the side the bend has left goes back to 0: 5
    // steps give up 5 and down 0, -5 steps give up 0 and down 5.
    w.add(m.bend.up, static_cast<uint8_t>(std::max(steps, 0)));
    w.add(m.bend.down, static_cast<uint8_t>(std::max(-steps, 0)));
    return w;
}

bool channelFoldBendHeld(const ChannelFold& c, const FoldMap& m) {
    // Compares bend x cents x steps with 127 steps without dividing, so no rounding hides a small
    // excess. At bend -8192 and a range of 1200 cents, 10 steps per semitone make 120 and fit,
    // while 12 make 144 and do not.
    const int64_t exact = std::abs(int64_t{c.bendValue} * c.bendRangeCents * m.bend.stepsPerSemitone);
    return exact > int64_t{127} * 8192 * 100;
}

FoldWrites channelFoldController(ChannelFold& c, const FoldMap& m, uint8_t number, uint8_t value) {
    FoldWrites w;
    switch (number) {
    case kScoreVolume:
    case kScoreExpression:
        (number == kScoreVolume ? c.volume : c.expression) = value;
        if (m.levels != 0) w.add(m.levels, gmLevelToEngine(c.volume, c.expression));
        return w;
    case kScoreRpn: c.rpnCoarse = value; return w;
    case kScoreRpnFine: c.rpnFine = value; return w;
    case kScoreDataEntry:
    case kScoreDataEntryFine:
        if (c.rpnCoarse != 0 || c.rpnFine != 0) return w;  // only RPN 0, the bend range, is read
        // Coarse data entry sets whole semitones and clears the cents; fine entry replaces the
        // cents only. Coarse 2 gives 200, then fine 50 gives 250, then fine 30 gives 230.
        c.bendRangeCents = number == kScoreDataEntry ? 100 * value : c.bendRangeCents / 100 * 100 + value;
        // The bend in force is worked out again, because the new range changes its steps though
        // the wheel has not moved.
        return channelFoldBend(c, m, c.bendValue);
    default: return w;
    }
}

void channelFoldNrpn(ChannelFold& c) { c.rpnCoarse = c.rpnFine = 127; }

FoldWrites channelFoldReset(ChannelFold& c, const FoldMap& m) {
    c.rpnCoarse = c.rpnFine = 127;
    FoldWrites w = channelFoldController(c, m, kScoreExpression, 127);
    const FoldWrites bend = channelFoldBend(c, m, 0);
    // One expression write and two bend writes at most, which is just what the three places of
    // FoldWrites hold.
    for (int i = 0; i < bend.count; ++i) {
        const FoldWrite& b = bend.at[static_cast<size_t>(i)];
        w.add(b.controller, b.value);
    }
    return w;
}
