#pragma once
// Fixture songs and helpers shared by the tests.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/song_builder.h"

// The header of the worked examples: 128 ticks per quarter, 371519 us, 4/4,
// with 23 zero global parameter bytes and one all-zero patch.
SongData fixtureSongBase();

// The first two steps of the worked example song: nine channels with their
// programs at ticks 0 and 1, a centred bend and controllers 6 and 7 at tick 1,
// and channel 1's first note from tick 1 to tick 36. Ten patches.
SongData fixtureWorkedExample();

// A patch record of 90 bytes with every parameter byte 0 and polyphony 8.
std::vector<uint8_t> fixturePatchRecord();

// Writes bytes to a fresh file under the test's temporary folder.
std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes);

// Runs a command line through the shell; returns its exit status and
// captures its standard output and standard error.
struct CommandResult {
    int status;
    std::string out;
    std::string err;
};
CommandResult runCommand(const std::string& command);

// Single-quotes a word for the shell.
std::string shellQuote(const std::string& word);
