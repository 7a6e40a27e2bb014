// pianola-tool decompile: a song image back into a score and a patch bank
// that compile to the same bytes.
#include "files/tool_activity.h"
#include "songs/song_decompile.h"
#include "tools/commands.h"
#include "tools/lib/song_file.h"
#include "tools/options.h"

namespace {

int runDecompile(const std::string& song, const std::string& dir) {
    LoadedSong loaded;
    std::string error;
    if (!songLoad(song, loaded, error)) return toolError(error);
    const ToolActivity activity("decompiling " + loaded.name);
    if (!decompileSong(loaded.bytes, dir, error)) {
        // The library's messages say "song image"; the command names the file.
        const std::string generic = "song image";
        if (error.rfind(generic, 0) == 0) error = loaded.name + error.substr(generic.size());
        return toolError(error);
    }
    return 0;
}

}  // namespace

void addDecompileCommand(CLI::App& app, Command& run) {
    auto* decompile =
        app.add_subcommand("decompile", "Write a song as score.mid and bank.toml that compile back to it");
    auto song = std::make_shared<std::string>();
    auto dir = std::make_shared<std::string>();
    decompile->add_option("SONG", *song, "song image (default: the built-in song)");
    decompile
        ->add_option("-o,--output", *dir,
                     "folder for score.mid and bank.toml (and trailing.bin or speech-block.bin, the long runs "
                     "of bytes the bank keeps beside it)")
        ->required();
    decompile->callback([&run, song, dir] { run = [song, dir] { return runDecompile(*song, *dir); }; });
}
