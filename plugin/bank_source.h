#pragma once
// Where the plugin's sound comes from, apart from any plugin format: the
// bank file the host chose, read and compiled off the audio thread when it
// is chosen and when it has changed on disk (bank_file.h), and the bank a
// restored session carries. Each result is a BankUpdate record for the audio
// thread (synth_core.h), numbered by the choice it follows.
//
// Threads: the worker, the host's save and its restore may call these at
// the same time. They share the chosen file's record under a mutex that is
// held only to copy that record, never over a file's I/O or a bank's
// compilation. The file system calls go through a thread of their own
// (file_reader.h), so that a file system that does not answer holds only
// that thread, and the worker gives up on it after a second. Every record
// sent towards the audio thread is kept in a list until it comes back, so
// that one a host never delivers is freed at the end.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/bank_file.h"
#include "plugin/file_reader.h"
#include "plugin/synth_core.h"

enum class LogLevel { Note, Warning, Error };

// Where the messages go: a format's log. Lines come without the program's
// name and without an end of line.
struct PluginLog {
    void (*write)(void* context, LogLevel level, const std::string& line) = nullptr;
    void* context = nullptr;
};

struct BankSource {
    PluginLog log;
    std::mutex mutex;
    // under the mutex
    std::string path;                   // the chosen bank file; empty for none
    std::string soundText;              // the text of the newest sound sent to the audio thread
    BankWatch watch;                    // what the polls have seen of the file
    uint64_t choice = 0;                // counts the choices of a file: a host's choice and a restore
    std::vector<BankUpdate*> inFlight;  // records sent towards the audio thread and not yet back
    // the worker's
    FileReader reader;  // the thread that stats and reads the file for the worker
};

// Starts the reader's thread, with `soundText` the text of the sound the
// audio thread starts with. Throws std::system_error when no thread can be made.
void bankSourceStart(BankSource& s, const PluginLog& log, const std::string& soundText);
// Ends the reader's thread and frees the records a host never delivered.
void bankSourceStop(BankSource& s);

// A file chosen by the host: read at once if it is whole, else at the polls.
// Returns the record to hand to the audio thread, or null.
BankUpdate* bankSourceChoose(BankSource& s, const std::string& path);
// A poll of the chosen file: read when it has stayed the same since the
// last. Returns the record to hand to the audio thread, or null.
BankUpdate* bankSourcePoll(BankSource& s);
// Frees a record that came back from the audio thread or was never delivered.
void bankSourceRelease(BankSource& s, BankUpdate* u);

// The session's bank and path: `path` (empty for none) and, when `text` is
// not null, the bank text compiled on the calling thread.
std::unique_ptr<BankUpdate> bankSourceSession(BankSource& s, const std::string& path, const std::string* text);
// Takes the session's update as the newest choice. With `handOver` the
// record is taken from `u` and returned, to go to the audio thread; without,
// `u` keeps it, to be applied at once while nothing else runs.
BankUpdate* bankSourceRestore(BankSource& s, std::unique_ptr<BankUpdate>& u, bool handOver);
// What a session keeps: the text of the sound and the chosen path.
void bankSourceSaved(BankSource& s, std::string& text, std::string& path);
