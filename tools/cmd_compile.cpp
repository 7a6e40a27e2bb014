// pianola-tool compile: a song image from a standard MIDI file and a patch
// bank, or the General MIDI starter bank.
#include "files/input_file.h"
#include "files/output_file.h"
#include "player/song_image.h"
#include "songs/gm_bank.h"
#include "songs/gm_score.h"
#include "songs/song_compile.h"
#include "tools/commands.h"
#include "tools/lib/song_source.h"
#include "tools/options.h"

namespace {

// Turns a MIDI score and a patch bank into a song image and writes it to a file. runCompile picks
// the starter bank or a bank file, compiles into memory, checks the image and only then opens the
// way to the output. The flag `ok` carries the outcome through these steps, so a failure skips the
// later ones while the collected warnings and errors are still reported at the end.
struct CompileOptions {
    std::string score, bank, out;
};

int runCompile(const CompileOptions& o) {
    std::vector<std::string> errors, warnings;
    std::vector<uint8_t> image;
    std::string error;
    bool ok;
    if (o.bank.empty() || o.bank == kStarterBankWord) {
        std::vector<uint8_t> midi;
        ok = inputRead(o.score, kMidiFileInput, midi, error);
        if (!ok) errors.push_back(error);
        ok = ok && compileGmSong(midi, o.score, image, errors, warnings);
    } else if (const std::string swapped = compileInputsSwapped(o.score, o.bank); !swapped.empty()) {
        return toolErrors({swapped});
    } else {
        ok = compileSongFiles(o.score, o.bank, image, errors, warnings);
    }
    if (ok) songBendWarnings(image, o.score, warnings);
    // The player must take what is written.
    if (ok && !songCheckCompiled(image, o.score, errors)) {
        // Extends the last message of the failed check, which relies on that check having added
        // one.
        errors.back() += "; nothing written to " + o.out;
        ok = false;
    }
    if (ok && !outputWriteFile(o.out, image.data(), image.size(), error)) {
        errors.push_back(error);
        ok = false;
    }
    // Warnings are shown on success and failure alike.
    toolWarnings(warnings);
    return ok ? 0 : toolErrors(errors);
}

}  // namespace

void addCompileCommand(CLI::App& app, Command& run) {
    auto* compile = app.add_subcommand("compile", "Compile a standard MIDI file and a patch bank into a song image");
    auto c = std::make_shared<CompileOptions>();
    compile->add_option("SCORE", c->score, "standard MIDI file (type 0 or 1)")->required();
    // The bank can be given by position or as --bank.
    compile->add_option("BANK,--bank", c->bank, "patch bank (TOML); left out or \"gm\": the General MIDI starter bank");
    compile->add_option("-o,--output", c->out, "song image to write")->required();
    compile->callback([&run, c] { run = [c] { return runCompile(*c); }; });
}
