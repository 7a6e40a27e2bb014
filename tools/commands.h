#pragma once
// The subcommands of pianola-tool. Each registers its options on the app and
// returns the function that runs it (exit status 0, or 2 after one message on
// stderr).
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

using Command = std::function<int()>;

void addInfoCommand(CLI::App& app, Command& run);
void addBlocksCommand(CLI::App& app, Command& run);
void addBeatsCommand(CLI::App& app, Command& run);
void addRenderCommand(CLI::App& app, Command& run);
void addSayCommand(CLI::App& app, Command& run);
void addCompileCommand(CLI::App& app, Command& run);
void addDecompileCommand(CLI::App& app, Command& run);
void addAuditionCommand(CLI::App& app, Command& run);
void addStarterBankCommand(CLI::App& app, Command& run);
void addPackCommand(CLI::App& app, Command& run);
void addPlayCommand(CLI::App& app, Command& run);

struct RenderOptions;
// The output options of the commands that write audio: -o and --format.
void addAudioOutputOptions(CLI::App* cmd, RenderOptions& o);

// Prints "pianola-tool: MESSAGE" on stderr and returns the error status 2.
int toolError(const std::string& message);
// Prints each problem as toolError does, then returns 2.
int toolErrors(const std::vector<std::string>& messages);
// Prints "pianola-tool: warning: MESSAGE" for each.
void toolWarnings(const std::vector<std::string>& messages);
