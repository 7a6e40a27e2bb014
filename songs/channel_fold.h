#pragma once
// What a bank's levels and pitch-bend maps (score_map.h) make of a channel's
// volume, expression, RPN 0 and pitch bend: engine controller values, as
// gm_controllers.h gives them. The compiler folds a score's events with it
// and the plugin live MIDI, so both send the engine the same values. Each
// caller keeps the value every engine controller has and leaves out a write
// that would not change it.
#include <array>
#include <cstdint>

#include "songs/gm_controllers.h"
#include "songs/score_map.h"

// The maps' part the fold reads: 0 where a bank has no such map.
struct FoldMap {
    uint8_t levels = 0;  // the engine controller of volume x expression
    bool bends = false;  // the bank has a pitch-bend map:
    ScoreBend bend{};    // its controllers and steps
};

FoldMap foldMapOf(const ScoreMap& map);

// A channel's folded controllers, as the last events left them.
struct ChannelFold {
    uint8_t volume = 127, expression = 127;
    uint8_t rpnCoarse = 127, rpnFine = 127;  // the RPN that data entry sets; 127, 127: none
    int bendRangeCents = kGmBendDefaultRangeCents;
    int bendValue = 0;  // -8192 to 8191
};

// An engine controller and the value it is to take.
struct FoldWrite {
    uint8_t controller;
    uint8_t value;
};
struct FoldWrites {
    std::array<FoldWrite, 3> at{};
    int count = 0;
    void add(uint8_t controller, uint8_t value) { at[static_cast<size_t>(count++)] = {controller, value}; }
};

// Whether the fold reads score controller `number` itself (volume and
// expression under a levels map, RPN selection and data entry under a
// pitch-bend map) rather than the controller map.
bool channelFoldReads(const FoldMap& m, uint8_t number);

// A controller the fold reads (channelFoldReads): the engine controllers it
// changes. Only RPN 0, the bend range, takes data entry; choosing an NRPN
// (channelFoldNrpn) leaves data entry to nothing.
FoldWrites channelFoldController(ChannelFold& c, const FoldMap& m, uint8_t number, uint8_t value);
void channelFoldNrpn(ChannelFold& c);

// A pitch bend (-8192 to 8191) under a pitch-bend map: its two controllers.
FoldWrites channelFoldBend(ChannelFold& c, const FoldMap& m, int bend);

// True when the channel's bend goes past the steps the map's controllers hold.
bool channelFoldBendHeld(const ChannelFold& c, const FoldMap& m);

// Reset all controllers (121): no RPN chosen, expression full, bend centred
// (volume stays), with the writes the maps give for them.
FoldWrites channelFoldReset(ChannelFold& c, const FoldMap& m);

// The velocity a note-on reaches the engine with.
inline uint8_t channelFoldVelocity(const FoldMap& m, uint8_t velocity) {
    return m.levels != 0 ? gmVelocityToEngine(velocity) : velocity;
}
