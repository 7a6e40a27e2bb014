/*
 * Builds the parameter lists that tie a byte's place in a block to its name and value names. The
 * list index is the byte offset, so the order of the engine's name arrays decides what a bank's
 * names mean.
 */
#include "songs/bank_params.h"

namespace {

// A block's parameters in byte order. Each list is built on first use, so
// that banks read or written by other units' static initialisers see it whole.
template <size_t N>
BankParams blockParams(const char* const (&names)[N], ParamValueNames (*valueNames)(int)) {
    BankParams p;
    for (size_t i = 0; i < N; ++i) p.push_back({names[i], valueNames(static_cast<int>(i))});
    return p;
}

}  // namespace

const BankParams& bankVoiceParams() {
    static const BankParams params = blockParams(kVoiceParamNames, voiceParamValueNames);
    return params;
}

const BankParams& bankChannelParams() {
    static const BankParams params = blockParams(kChannelParamNames, channelParamValueNames);
    return params;
}

const BankParams& bankGlobalParams() {
    static const BankParams params = blockParams(kGlobalParamNames, globalParamValueNames);
    return params;
}

ParamValueNames bankDestinationNames() {
    // Voice names come first, then channel names, so the index in this list is the destination
    // byte.
    static const std::vector<std::string> text = [] {
        std::vector<std::string> n;
        for (const BankParam& p : bankVoiceParams()) n.push_back("voice." + p.name);
        for (const BankParam& p : bankChannelParams()) n.push_back("channel." + p.name);
        return n;
    }();
    // These pointers lead into the strings of `text`, which therefore has to be static, built
    // first and never changed afterwards.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> n;
        for (const std::string& s : text) n.push_back(s.c_str());
        return n;
    }();
    return names;
}

std::string bankNamesJoined(ParamValueNames names) {
    std::string s;
    for (const char* n : names) s += (s.empty() ? "" : ", ") + std::string(n);
    return s;
}
