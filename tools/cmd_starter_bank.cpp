// pianola-tool starter-bank: the General MIDI starter bank written as a
// patch bank to copy and change.
#include "files/output_file.h"
#include "songs/bank.h"
#include "songs/gm_bank.h"
#include "songs/patch_bank.h"
#include "tools/commands.h"
#include "tools/options.h"

namespace {

// Turns the built-in General MIDI bank into text and writes it to the path given with the required
// output option, returning 0 or the error status.
int runStarterBank(const std::string& out) {
    const std::string text = bankWrite(gmStarterBank());
    std::string error;
    if (!outputWriteFile(out, text.data(), text.size(), error)) return toolError(error);
    return 0;
}

}  // namespace

void addStarterBankCommand(CLI::App& app, Command& run) {
    auto* starter =
        app.add_subcommand("starter-bank", "Write the General MIDI starter bank as a patch bank to copy and change");
    // The path is filled in during parsing and read when the stored function runs, so both lambdas
    // share its ownership.
    auto bankOut = std::make_shared<std::string>();
    starter->add_option("-o,--output", *bankOut, "patch bank (TOML) to write")->required();
    starter->callback([&run, bankOut] { run = [bankOut] { return runStarterBank(*bankOut); }; });
}
