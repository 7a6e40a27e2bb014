#pragma once
// Songs for the plugin from the tool: the MIDI that `pianola-tool blocks`
// reports, split into events at their frames, and the tool's float render
// to compare the plugin's output with.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin/lv2_host.h"
#include "plugin/host_feed.h"

// Runs a pianola-tool command line (arguments already quoted); fails the
// test when it does not exit with 0. Returns its standard output.
std::string toolOutput(const std::string& arguments);

// The blocks of `pianola-tool blocks SONG --rate RATE` (SONG empty: the
// built-in song) as single messages, running status written out.
std::vector<TimedMessage> songMessages(const std::string& song, int rate);

// The sample frame at which the player sends each tick that has events, by
// `pianola-tool blocks SONG --rate RATE`.
std::map<uint64_t, uint64_t> songTickFrames(const std::string& song, int rate);

// `pianola-tool render SONG --rate RATE --format float` as interleaved
// samples, kept in the test cache (under `key`, the tool's build and the
// song's bytes) so parallel tests render it once.
std::vector<float> songReference(const std::string& song, int rate, const std::string& key);

// The first sample frame where the two renders differ in any bit, or the
// length of the shorter one when they agree that far. At most `frames`
// frames are compared.
uint64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, uint64_t frames);

// A bank file's text (fails the test when it cannot be read).
std::string bankFileText(const std::string& path);

// The General MIDI starter bank's text, as `pianola-tool starter-bank` writes it.
std::string starterBankText();

// A bank of one sine patch (program 0, polyphony 8) on quiet globals;
// `transpose` is voice parameter 1, 64 for none.
std::string toneBank(uint8_t transpose = 64);
