#pragma once
// The named parameters of a bank's blocks: the engine's parameter list
// (engine/params.h) with the names of their values (engine/param_values.h),
// and the modulation entries' sources and destinations.
#include <string>
#include <vector>

#include "engine/param_values.h"

struct BankParam {
    std::string name;
    ParamValueNames values;  // empty: a plain number
};
using BankParams = std::vector<BankParam>;

// The voice parameters, in record order.
const BankParams& bankVoiceParams();
// The channel parameters (modulation destinations kVoiceParams + slot).
const BankParams& bankChannelParams();
// The GlobalParams bytes the engine reads.
const BankParams& bankGlobalParams();

// Destination names: "voice.NAME" for the voice block's slots, then
// "channel.NAME" for the channel block's.
ParamValueNames bankDestinationNames();

// "a, b, c", for messages.
std::string bankNamesJoined(ParamValueNames names);
