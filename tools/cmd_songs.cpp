// pianola-tool compile, decompile and audition: songs from standard MIDI
// files and patch banks, back again, and patches heard on their own.
#include <cstdio>
#include <sstream>

#include "player/song_image.h"
#include "tools/commands.h"
#include "tools/lib/gm_bank.h"
#include "tools/lib/gm_score.h"
#include "tools/lib/input_file.h"
#include "tools/lib/output_file.h"
#include "tools/lib/patch_bank.h"
#include "tools/lib/render.h"
#include "tools/lib/song_builder.h"
#include "tools/lib/song_compile.h"
#include "tools/lib/song_decompile.h"
#include "tools/lib/song_file.h"
#include "tools/lib/song_source.h"
#include "tools/options.h"

namespace {

// An empty bank means the General MIDI starter bank, the same as its keyword.
struct CompileOptions {
    std::string score, bank, out;
};

// Each stage runs only while `ok` holds and leaves its problems in the two lists, so that they are
// printed together at the end. The file is written last, after the player's own check has accepted
// the image.
int runCompile(const CompileOptions& o) {
    std::vector<std::string> errors, warnings;
    std::vector<uint8_t> image;
    std::string error;
    bool ok;
    // The starter bank is built in, so only the MIDI file is read here; with a bank of the user's,
    // compileSongFiles gets both paths.
    if (o.bank.empty() || o.bank == kStarterBankWord) {
        std::vector<uint8_t> midi;
        ok = inputRead(o.score, kMidiFileInput, midi, error);
        if (!ok) errors.push_back(error);
        ok = ok && compileGmSong(midi, o.score, image, errors, warnings);
    } else {
        ok = compileSongFiles(o.score, o.bank, image, errors, warnings);
    }
    if (ok) songBendWarnings(image, o.score, warnings);
    // The player must take what is written.
    const SongCheck check =
        ok ? songValidate(image.data(), static_cast<uint32_t>(image.size())) : SongCheck{true, 0, ""};
    // After a failed compile `check` is a passing placeholder, so the errors already gathered are
    // not joined by a misleading one about an image that was never finished.
    if (!check.ok) {
        errors.push_back(o.out + ": the compiled song would be refused by the player (byte " +
                         std::to_string(check.offset) + ": " + check.message + "); nothing written");
        ok = false;
    }
    if (ok && !outputWriteFile(o.out, image.data(), image.size(), error)) {
        errors.push_back(error);
        ok = false;
    }
    // Warnings come out on failure too, ahead of the errors.
    toolWarnings(warnings);
    return ok ? 0 : toolErrors(errors);
}

// An empty song path is what the command passes on when SONG is left out.
int runDecompile(const std::string& song, const std::string& dir) {
    LoadedSong loaded;
    std::string error;
    if (!songLoad(song, loaded, error)) return toolError(error);
    if (!decompileSong(loaded.bytes, dir, error)) {
        // The library's messages say "song image"; the command names the file.
        const std::string generic = "song image";
        // rfind with position 0 tests for a prefix only. For a song named a.bin, "song image: too
        // short" becomes "a.bin: too short", and a message that starts otherwise is left alone.
        if (error.rfind(generic, 0) == 0) error = loaded.name + error.substr(generic.size());
        return toolError(error);
    }
    return 0;
}

struct AuditionOptions {
    std::string bank;
    int program = 0;
    std::string notes = "48,55,60";
    double length = 1.0;
    RenderOptions render;
};

// Success is read off `error`, so the caller must pass it in empty. Accepted notes are appended to
// `notes`, and those before a bad item stay there.
bool parseNotes(const std::string& text, std::vector<uint8_t>& notes, std::string& error) {
    std::stringstream in(text);
    std::string item;
    // getline yields no item after a trailing comma, so "60," is one note, while "60,,64" has an
    // empty item in the middle and is refused. An empty text yields no items and falls to the
    // count check below.
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const long n = std::strtol(item.c_str(), &end, 10);
        // The empty test is needed because strtol turns "" into 0 with `end` on the terminator,
        // which would pass as note 0. An `end` short of the terminator catches items such as "6x";
        // leading spaces are skipped by strtol, so "48, 55" works.
        if (item.empty() || *end != '\0' || n < 0 || n > 127) {
            error = "--notes: \"" + item + "\" is not a note number from 0 to 127";
            return false;
        }
        notes.push_back(static_cast<uint8_t>(n));
    }
    if (notes.empty() || notes.size() > 64) error = "--notes: give 1 to 64 notes";
    return error.empty();
}

// The notes one after another, each `length` seconds, then together as a
// chord, at 120 quarter notes per minute (128 ticks = 0.5 s).
SongData auditionSong(const PatchBank& bank, const AuditionOptions& o, const std::vector<uint8_t>& notes,
                      const std::vector<uint8_t>& patchMap) {
    SongData s;
    s.timeDivision = 128;
    s.globals.push_back({0, 500000, 4, 4, 8});
    s.globalParams = bank.globalParams;
    s.patchMap = patchMap;
    ChannelData& c = s.channels[0];
    // The program change sits at tick 0, together with the first note, on the one channel used.
    c.programs = {{0, static_cast<uint8_t>(o.program), 0}};
    // There are 256 ticks to a second, and the fraction is cut off: 1.0 s is 256 ticks, 0.05 s is
    // 12. The floor of 1 keeps a note from ending on the tick it starts.
    const uint32_t ticks = std::max<uint32_t>(1, static_cast<uint32_t>(o.length * 256.0));
    uint32_t t = 0;
    for (uint8_t n : notes) {
        // Velocity 0 ends a note. Each end is pushed before the next start on the same tick, so a
        // repeated note such as "60,60" is released before it is struck again. With the default
        // three notes and 1 s, the starts fall at 0, 256 and 512.
        c.notes.push_back({t, n, 100});
        c.notes.push_back({t + ticks, n, 0});
        t += ticks;
    }
    // Starts and ends go in separate loops to keep the list in tick order; in the default case the
    // chord runs from tick 768 to 1024.
    for (uint8_t n : notes) c.notes.push_back({t, n, 100});
    for (uint8_t n : notes) c.notes.push_back({t + ticks, n, 0});
    return s;
}

// The bank, the program and the notes are checked before the song is built, so a wrong option ends
// the command before any rendering.
int runAudition(const AuditionOptions& o) {
    std::vector<uint8_t> text;
    std::string error;
    PatchBank bank;
    std::vector<std::string> errors, warnings;
    if (o.bank == kStarterBankWord) {
        bank = gmStarterBank();
    } else {
        if (!inputRead(o.bank, kBankInput, text, error)) return toolError(error);
        if (!patchBankParse(std::string(text.begin(), text.end()), o.bank, bank, errors)) return toolErrors(errors);
    }
    bool found = false;
    for (const BankPatch& p : bank.patches) found |= p.program == o.program;
    if (!found) return toolError(o.bank + ": no patch for program " + std::to_string(o.program));
    std::vector<uint8_t> notes;
    if (!parseNotes(o.notes, notes, error)) return toolError(error);
    std::vector<uint8_t> map;
    // The result is kept aside so that the warnings are printed whether or not the map could be
    // built.
    const bool mapOk = patchBankMap(bank, o.bank, map, errors, warnings);
    toolWarnings(warnings);
    if (!mapOk) return toolErrors(errors);
    const LoadedSong song{songBuild(auditionSong(bank, o, notes, map)), "audition of " + o.bank};
    if (!renderSongToFile(song, o.render, error)) return toolError(error);
    return 0;
}

// The bank is turned into text in memory first, then written in one call; a failed write returns
// status 2.
int runStarterBank(const std::string& out) {
    const std::string text = patchBankWrite(gmStarterBank());
    std::string error;
    if (!outputWriteFile(out, text.data(), text.size(), error)) return toolError(error);
    return 0;
}

}  // namespace

// For each subcommand the values live in a shared_ptr that the callback and the stored job both
// capture, because the option bindings refer into them after this function has returned. Only the
// callback of the subcommand that was given sets `run`.
void addSongCommands(CLI::App& app, Command& run) {
    auto* compile = app.add_subcommand("compile", "Compile a standard MIDI file and a patch bank into a song image");
    auto c = std::make_shared<CompileOptions>();
    compile->add_option("SCORE", c->score, "standard MIDI file (type 0 or 1)")->required();
    // One string serves both spellings, so the bank can be given by position or as --bank.
    compile->add_option("BANK,--bank", c->bank, "patch bank (TOML); left out or \"gm\": the General MIDI starter bank");
    compile->add_option("-o,--output", c->out, "song image to write")->required();
    compile->callback([&run, c] { run = [c] { return runCompile(*c); }; });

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

    auto* audition = app.add_subcommand("audition", "Play one patch of a bank on a few notes into an audio file");
    auto a = std::make_shared<AuditionOptions>();
    audition->add_option("BANK", a->bank, "patch bank (TOML), or \"gm\" for the General MIDI starter bank")->required();
    audition->add_option("--program", a->program, "program of the patch")
        ->required()
        ->transform(numberIn(0, 127, true));
    audition->add_option("--notes", a->notes, "notes to play, one after another and then together")
        ->capture_default_str();
    audition->add_option("--length", a->length, "seconds per note")
        ->transform(numberIn(0.05, 60, false))
        ->capture_default_str();
    addAudioOutputOptions(audition, a->render);
    audition->callback([&run, a] { run = [a] { return runAudition(*a); }; });

    auto* starter =
        app.add_subcommand("starter-bank", "Write the General MIDI starter bank as a patch bank to copy and change");
    auto bankOut = std::make_shared<std::string>();
    starter->add_option("-o,--output", *bankOut, "patch bank (TOML) to write")->required();
    starter->callback([&run, bankOut] { run = [bankOut] { return runStarterBank(*bankOut); }; });
}
