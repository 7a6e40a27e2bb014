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

// Voice parameters 0 to 58, in record order.
const BankParams& bankVoiceParams();
// Channel parameters 0 to 28 (modulation destinations 59 to 87).
const BankParams& bankChannelParams();
// GlobalParams bytes 0 to 21.
const BankParams& bankGlobalParams();

// Destination names: "voice.NAME" for 0 to 58, "channel.NAME" for 59 to 87.
ParamValueNames bankDestinationNames();

// "a, b, c", for messages.
std::string bankNamesJoined(ParamValueNames names);
