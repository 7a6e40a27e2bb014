// pianola-tool pack: a standalone executable song of one's own. The tool
// carries the programs without a song and completes a copy of one with the
// song image and the credit appended as a checked payload, which the
// program finds in its own file when it starts. By default that is the
// small program (pianola-small-stub), compressed behind its loader
// (tools/lib/small_program.h); --fast writes the fast one (pianola-stub)
// with its vector lanes as it is.
#include <cstdio>
#include <optional>

#include "engine/bytes.h"
#include "files/output_file.h"
#include "files/tool_activity.h"
#include "host/notice.h"
#include "host/small/small_format.h"
#include "host/song_payload.h"
#include "tools/commands.h"
#include "tools/lib/small_program.h"
#include "tools/lib/song_source.h"
#include "tools/stub_program.h"

namespace {

struct PackOptions {
    std::vector<std::string> inputs;
    std::string out;
    std::optional<std::string> credit, caption;
    bool fast = false;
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

    const ProgramBytes stub = o.fast ? stubProgram() : smallStubProgram();
    std::vector<uint8_t> program(stub.data, stub.data + stub.size);
    const std::vector<uint8_t> payload = payloadBuild(song.bytes, caption, text);
    program.insert(program.end(), payload.begin(), payload.end());
    std::vector<uint8_t> small;
    if (!o.fast) {
        const ToolActivity activity("compressing the program for " + o.out);
        const ProgramBytes loader = unpackProgram();
        if (!smallProgramPack(loader.data, loader.size, program, small, error)) return toolError(error);
    }
    // The program must find exactly what was packed.
    std::vector<uint8_t> unpacked;
    if (!o.fast && (!smallProgramUnpack(small, unpacked, error) || unpacked != program))
        return toolError("the packed program does not unpack to what was packed: " + error);
    SongPayload back;
    if (payloadParse(program.data(), program.size(), back, error) != PayloadStatus::Found || back.song != song.bytes ||
        back.caption != caption || back.text != text)
        return toolError("the packed program does not read back its song: " + error);
    if (!o.fast) program.swap(small);

    // Executable for whoever may read it, as the umask allows.
    if (!outputWriteFile(o.out, program.data(), program.size(), error, 0755)) return toolError(error);
    const size_t credit = payload.size() - song.bytes.size();
    if (o.fast) {
        std::fprintf(stderr,
                     "pianola-tool: wrote %s: %zu bytes, the fast program (program %zu, song %zu, credit and "
                     "trailer %zu)\n",
                     o.out.c_str(), program.size(), stub.size, song.bytes.size(), credit);
    } else {
        const size_t stream = readLe32(program.data() + program.size() - kSmallTrailer);
        std::fprintf(stderr,
                     "pianola-tool: wrote %s: %zu bytes, the small program (loader %zu, compressed program %zu, "
                     "trailer %zu; unpacked: program %zu, song %zu, credit and trailer %zu)\n",
                     o.out.c_str(), program.size(), program.size() - stream - kSmallTrailer, stream, kSmallTrailer,
                     stub.size, song.bytes.size(), credit);
    }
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
    cmd->add_flag("--fast", o->fast,
                  "write the fast program, with the vector lanes, as it is (default: the small program, compressed)");
    cmd->callback([&run, o] { run = [o] { return runPack(*o); }; });
}
