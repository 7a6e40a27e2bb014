// pianola-tool audition: one patch of a bank heard on a few notes.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "files/input_file.h"
#include "songs/bank.h"
#include "songs/gm_bank.h"
#include "songs/patch_bank.h"
#include "songs/song_builder.h"
#include "tools/commands.h"
#include "tools/lib/render.h"
#include "tools/lib/song_file.h"
#include "tools/lib/song_source.h"
#include "tools/options.h"

namespace {

// Builds a short test song in memory from one patch of a bank and renders it to an audio file. The
// command callback stores a call to runAudition, which reads the bank, checks the program and the
// note list, maps the patches, and hands bank, notes and map to auditionSong. The resulting song
// goes through songBuild and then the renderer. Each check ends the run with its own message, so
// rendering starts only when bank, program, notes and map have all been accepted.
struct AuditionOptions {
    std::string bank;
    int program = 0;
    std::string notes = "48,55,60";
    double length = 1.0;
    RenderOptions render;
};

// Appends the comma-separated numbers to `notes`. `error` must come in empty, because the result
// is read from it at the end. An empty item, as in "48,,60", is refused, while a trailing comma
// adds no item and passes.
bool parseNotes(const std::string& text, std::vector<uint8_t>& notes, std::string& error) {
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const long n = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || n < 0 || n > 127) {
            error = "--notes: \"" + item + "\" is not a note number from 0 to 127";
            return false;
        }
        notes.push_back(static_cast<uint8_t>(n));
    }
    // Empty text never enters the loop, so it is caught here, as is a list of more than 64.
    if (notes.empty() || notes.size() > 64) error = "--notes: give 1 to 64 notes";
    return error.empty();
}

bool hasProgram(const PatchBank& bank, int program) {
    return std::any_of(bank.patches.begin(), bank.patches.end(),
                       [&](const BankPatch& p) { return p.program == program; });
}

// Why `program` cannot be heard, with the programs the bank does give, as
// "no patch for program 9; the bank's patches play programs 0 to 3 and 5".
std::string noPatchFor(const PatchBank& bank, int program) {
    std::string ranges;
    int count = 0;
    for (int first = 0; first < 128; ++first) {
        if (!hasProgram(bank, first)) continue;
        int last = first;
        while (last + 1 < 128 && hasProgram(bank, last + 1)) ++last;
        if (!ranges.empty()) ranges += ", ";
        ranges += std::to_string(first);
        // Two neighbours read better as a list than as a range: 4 and 5 give "4, 5", but 4 to 6
        // give "4 to 6".
        if (last > first) ranges += (last == first + 1 ? ", " : " to ") + std::to_string(last);
        count += last - first + 1;
        // The loop's increment then moves past the run just written.
        first = last;
    }
    const std::string head = "no patch for program " + std::to_string(program);
    if (count == 0) return head + "; no patch of the bank has a program (patches without one only serve as bases)";
    // Only the last separator becomes "and": "0 to 3, 5" turns into "0 to 3 and 5", and a lone
    // pair "4, 5" into "4 and 5".
    const size_t comma = ranges.rfind(", ");
    if (comma != std::string::npos) ranges.replace(comma, 2, " and ");
    return head + "; the bank's patches play program" + (count > 1 ? "s " : " ") + ranges;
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
    c.programs = {{0, static_cast<uint8_t>(o.program), 0}};
    // Two quarter notes of 128 ticks pass per second, hence 256. The shortest length the option
    // takes, 0.05 s, gives 12 ticks.
    const uint32_t ticks = std::max<uint32_t>(1, static_cast<uint32_t>(o.length * 256.0));
    uint32_t t = 0;
    for (uint8_t n : notes) {
        c.notes.push_back({t, n, 100});
        // The end is stored before the next start on the same tick, so a repeated note such as
        // "60,60" is released before it is struck again.
        c.notes.push_back({t + ticks, n, 0});
        t += ticks;
    }
    // All starts come before all ends, which keeps the times in rising order. Three notes of 1 s
    // play from ticks 0, 256 and 512, and the chord lasts from 768 to 1024.
    for (uint8_t n : notes) c.notes.push_back({t, n, 100});
    for (uint8_t n : notes) c.notes.push_back({t + ticks, n, 0});
    return s;
}

int runAudition(const AuditionOptions& o) {
    std::vector<uint8_t> text;
    std::string error;
    PatchBank bank;
    std::vector<std::string> errors, warnings;
    if (o.bank == kStarterBankWord) {
        bank = gmStarterBank();
    } else {
        if (!inputRead(o.bank, kBankInput, text, error)) return toolError(error);
        if (!bankParse(std::string(text.begin(), text.end()), o.bank, bank, errors)) return toolErrors(errors);
    }
    if (!hasProgram(bank, o.program)) return toolError(o.bank + ": " + noPatchFor(bank, o.program));
    std::vector<uint8_t> notes;
    if (!parseNotes(o.notes, notes, error)) return toolError(error);
    std::vector<uint8_t> map;
    const bool mapOk = patchBankMap(bank, o.bank, map, errors, warnings);
    // Printed before the result is looked at, so warnings also show when the mapping fails.
    toolWarnings(warnings);
    if (!mapOk) return toolErrors(errors);
    const LoadedSong song{songBuild(auditionSong(bank, o, notes, map)), "audition of " + o.bank};
    if (!renderSongToFile(song, o.render, error)) return toolError(error);
    return 0;
}

}  // namespace

void addAuditionCommand(CLI::App& app, Command& run) {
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
    // Parsing only stores the work in `run`. The shared pointer is captured by value, so the
    // options outlive this function.
    audition->callback([&run, a] { run = [a] { return runAudition(*a); }; });
}
