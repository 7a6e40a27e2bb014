/*
 * Puts what was left out of a score into words. The naming functions turn controller and meta
 * event numbers into the kind strings under which a ScoreDrops adds up its counts, and report
 * later turns each kind into one finished line through channelsPhrase. Kinds are matched by their
 * text alone, so two events share a line exactly when their strings are equal.
 */
#include "songs/score_warnings.h"

#include <cstdio>

std::string midiControllerName(uint8_t c) {
    static const std::map<int, const char*> names = {
        {0, "bank select"},     {1, "modulation"},       {2, "breath"},
        {4, "foot pedal"},      {5, "portamento time"},  {6, "data entry"},
        {7, "volume"},          {8, "balance"},          {10, "pan"},
        {11, "expression"},     {32, "bank select LSB"}, {38, "data entry LSB"},
        {64, "sustain pedal"},  {65, "portamento"},      {66, "sostenuto"},
        {67, "soft pedal"},     {71, "resonance"},       {72, "release time"},
        {73, "attack time"},    {74, "brightness"},      {84, "portamento control"},
        {91, "reverb"},         {92, "tremolo"},         {93, "chorus"},
        {94, "detune"},         {95, "phaser"},          {96, "data increment"},
        {97, "data decrement"}, {98, "NRPN LSB"},        {99, "NRPN MSB"},
        {100, "RPN LSB"},       {101, "RPN MSB"},        {122, "local control"},
        {124, "omni off"},      {125, "omni on"},        {126, "mono mode"},
        {127, "poly mode"}};
    const auto it = names.find(c);
    // The number is in the text either way, so two controllers never share a kind: 7 gives "volume
    // (controller 7)", 3 just "controller 3".
    const std::string number = "controller " + std::to_string(c);
    return it == names.end() ? number : std::string(it->second) + " (" + number + ")";
}

std::string midiMetaName(uint8_t type) {
    static const std::map<int, const char*> names = {{0x00, "sequence number"}, {0x01, "text"},
                                                     {0x02, "copyright"},       {0x03, "track name"},
                                                     {0x04, "instrument name"}, {0x05, "lyric"},
                                                     {0x06, "marker"},          {0x07, "cue point"},
                                                     {0x08, "program name"},    {0x09, "device name"},
                                                     {0x20, "channel prefix"},  {0x21, "port"},
                                                     {0x2F, "end of track"},    {0x51, "tempo"},
                                                     {0x54, "SMPTE offset"},    {0x58, "time signature"},
                                                     {0x59, "key signature"},   {0x7F, "sequencer-specific"}};
    const auto it = names.find(type);
    if (it != names.end()) return it->second;
    char s[24];
    std::snprintf(s, sizeof s, "meta event 0x%02X", type);
    return s;
}

std::string channelsPhrase(const std::set<int>& channels) {
    if (channels.size() == 1) return "channel " + std::to_string(*channels.begin() + 1);
    // Channels are held from 0 and shown from 1. An empty set would give a bare "channels ", so
    // report asks for a phrase only when there are channels.
    if (channels.size() > 4) return std::to_string(channels.size()) + " channels";
    std::string s = "channels ";
    size_t i = 0;
    for (int ch : channels) {
        // For channels 0, 2 and 4 the separators are nothing, a comma and " and ", which gives
        // "channels 1, 3 and 5".
        s += (i == 0 ? "" : i + 1 == channels.size() ? " and " : ", ") + std::to_string(ch + 1);
        ++i;
    }
    return s;
}

void ScoreDrops::add(const std::string& kind, int channel, size_t count) {
    // The lookup creates the kind when it is new, so even a count of 0 makes empty() false.
    Count& c = kinds_[kind];
    c.channels.insert(channel);
    c.events += count;
}

// No channel is recorded, and report takes an empty set as the sign to leave out the " on ..."
// part.
void ScoreDrops::addGlobal(const std::string& kind, size_t count) { kinds_[kind].events += count; }

void ScoreDrops::report(const std::string& name, const std::string& what, std::vector<std::string>& warnings) const {
    for (const auto& [kind, c] : kinds_) {
        const std::string where = c.channels.empty() ? "" : " on " + channelsPhrase(c.channels);
        warnings.push_back(name + ": " + kind + where + ": " + std::to_string(c.events) + " " + what);
    }
}
