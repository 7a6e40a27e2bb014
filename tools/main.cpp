// pianola-tool: inspects songs, traces the scheduler and renders songs to
// audio files faster than real time.
#include <cstdio>
#include <new>

#include "files/output_file.h"
#include "files/tool_activity.h"
#include "host/embedded_song.h"
#include "tools/commands.h"
#include "tools/lib/song_file.h"

// Returns the exit status 2 along with printing, so that a caller can report and leave in one
// return statement.
int toolError(const std::string& message) {
    std::fprintf(stderr, "pianola-tool: %s\n", message.c_str());
    return 2;
}

int toolErrors(const std::vector<std::string>& messages) {
    for (const std::string& m : messages) toolError(m);
    return 2;
}

void toolWarnings(const std::vector<std::string>& messages) {
    for (const std::string& m : messages) std::fprintf(stderr, "pianola-tool: warning: %s\n", m.c_str());
}

namespace {

// The first line of a parser message, without CLI11's trailing full stop.
std::string oneLine(std::string text) {
    // Without a newline find gives npos, and substr then keeps the whole text.
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

namespace {

int runTool(int argc, char** argv) {
    CLI::App app{
        "pianola-tool: inspect, trace, render, compile and decompile Pianola songs.\n"
        "SONG is the path of a song image; left out, it is the song built into the program."};
    app.require_subcommand(1);
    app.set_version_flag("--version", "pianola-tool " PIANOLA_VERSION);
    songSetBuiltIn(embeddedSongData(), embeddedSongSize());
    outputGuardInputs();
    Command run;
    addInfoCommand(app, run);
    addBlocksCommand(app, run);
    addBeatsCommand(app, run);
    addRenderCommand(app, run);
    addSayCommand(app, run);
    addCompileCommand(app, run);
    addDecompileCommand(app, run);
    addAuditionCommand(app, run);
    addStarterBankCommand(app, run);
    addPackCommand(app, run);
    addPlayCommand(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --help-all, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return toolError(oneLine(e.what()) + " (see --help)");
    }
    if (!run) return 2;
    const ToolActivity activity("running `" + app.get_subcommands().front()->get_name() + "`");
    return run();
}

}  // namespace

// Memory that runs out anywhere ends the run with one line; the outputs not
// yet committed are removed on the way (their destructors run while the
// exception unwinds).
int main(int argc, char** argv) {
    try {
        return runTool(argc, argv);
    } catch (const std::bad_alloc&) {
        return toolOutOfMemory();
    }
}
