// pianola-tool beats: the beat position table.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "player/playback.h"
#include "player/player.h"
#include "tools/commands.h"
#include "tools/lib/song_file.h"
#include "tools/options.h"

namespace {

// Prints a song's beat table, one line per entry with its index, time and position. The song must
// be loaded and opened for playback first, because the table builder is given no song and works
// from the player's state. The tick rate passed at opening sets the unit of the printed times.
int runBeats(const std::string& path, int32_t tickRate) {
    LoadedSong song;
    std::string error;
    if (!songLoad(path, song, error)) return toolError(error);
    SeedSequence seq{1};
    if (!playbackOpen(song, 44100, tickRate, &seq, error)) return toolError(error);
    BeatEntry* table = nullptr;
    const uint32_t count = playerBuildBeatTable(&table);
    // A null table, not a count of zero, marks the failure.
    if (table == nullptr) {
        return toolError(song.name + ": cannot build the beat table: it would have more than " +
                         std::to_string(kMaxBeatEntries) +
                         " entries (does songLength lie before the last tempo change?)");
    }
    for (uint32_t i = 0; i < count; ++i) std::printf("%u %u 0x%x\n", i, table[i].time, table[i].position);
    // The table belongs to the caller and is released with free, not delete.
    std::free(table);
    return 0;
}

}  // namespace

void addBeatsCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("beats", "Print the beat table: INDEX TIME 0xPOSITION");
    auto song = std::make_shared<std::string>();
    auto tickRate = std::make_shared<int32_t>(1000);
    cmd->add_option("SONG", *song, "song image (default: the built-in song)");
    cmd->add_option("--tick-rate", *tickRate, "time units per second")
        ->transform(numberIn(1, 1000000, true))
        ->capture_default_str();
    // Both values are held by shared pointers, so they still exist when the stored call runs.
    cmd->callback([&run, song, tickRate] { run = [song, tickRate] { return runBeats(*song, *tickRate); }; });
}
