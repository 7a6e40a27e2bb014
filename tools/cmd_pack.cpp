// pianola-tool pack: a standalone executable song of one's own. The tool
// carries the program without a song (pianola-stub) and writes a copy of it
// with the song image and the credit appended as a checked payload, which
// the program finds in its own file when it starts.
#include <cstdio>
#include <optional>

#include "host/notice.h"
#include "host/song_payload.h"
#include "tools/commands.h"
#include "tools/lib/output_file.h"
#include "tools/lib/song_source.h"
#include "tools/stub_program.h"

namespace {

struct PackOptions {
    std::vector<std::string> inputs;
    std::string out;
    std::optional<std::string> credit, caption;
};

// The caption a credit gives when none is named: its first line without
// trailing blanks.
std::string captionOf(const std::string& credit) {
    std::string c = credit.substr(0, credit.find('\n'));
    while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.pop_back();
    return c;
}

int runPack(const PackOptions& o) {
    LoadedSong song;
    std::vector<std::string> errors, warnings;
    const bool loaded = songFromInputs(o.inputs, song, errors, warnings);
    toolWarnings(warnings);
    if (!loaded) return toolErrors(errors);

    const std::string text = o.credit.value_or(kNoticeText);
    const std::string caption = o.caption ? *o.caption : o.credit ? captionOf(*o.credit) : kNoticeCaption;
    std::string error;
    if (!payloadCheckCredit(caption, text, error)) return toolError("--credit/--caption: " + error);
    if (song.bytes.size() > kPayloadSongLimit) return toolError(song.name + ": too large to pack");

    std::vector<uint8_t> program(stubProgramData(), stubProgramData() + stubProgramSize());
    const std::vector<uint8_t> payload = payloadBuild(song.bytes, caption, text);
    program.insert(program.end(), payload.begin(), payload.end());
    // The program must find exactly what was packed.
    SongPayload back;
    if (payloadParse(program.data(), program.size(), back, error) != PayloadStatus::Found || back.song != song.bytes ||
        back.caption != caption || back.text != text)
        return toolError("the packed program does not read back its song: " + error);

    // Executable for whoever may read it, as the umask allows.
    if (!outputWriteFile(o.out, program.data(), program.size(), error, 0755)) return toolError(error);
    std::fprintf(stderr, "pianola-tool: wrote %s: %zu bytes (program %zu, song %zu, credit and trailer %zu)\n",
                 o.out.c_str(), program.size(), stubProgramSize(), song.bytes.size(),
                 payload.size() - song.bytes.size());
    return 0;
}

}  // namespace

void addPackCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("pack", "Write a standalone executable song that plays SONG (or SCORE with BANK)");
    auto o = std::make_shared<PackOptions>();
    cmd->add_option("INPUT", o->inputs, "song image (default: the built-in song), or standard MIDI file and patch bank")
        ->expected(0, 2);
    cmd->add_option("-o,--output", o->out, "program to write")->required();
    cmd->add_option("--credit", o->credit, "text of the credit box (default: the built-in song's credit)");
    cmd->add_option("--caption", o->caption, "title of the credit box (default: the credit's first line)");
    cmd->callback([&run, o] { run = [o] { return runPack(*o); }; });
}
