#include "plugin/bank_source.h"

#include <algorithm>

namespace {

void logLine(const BankSource& s, LogLevel level, const std::string& line) {
    if (s.log.write) s.log.write(s.log.context, level, line);
}

void logLines(const BankSource& s, LogLevel level, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) logLine(s, level, line);
}

// Registers a record that goes to the audio thread; the mutex is held.
BankUpdate* dispatchLocked(BankSource& s, std::unique_ptr<BankUpdate> u) {
    s.inFlight.push_back(u.get());
    return u.release();
}

// Compiles a bank's text. Errors keep the sound in use and go to the log.
std::unique_ptr<PluginBank> compileBank(BankSource& s, const std::string& name, const std::string& text) {
    std::vector<std::string> errors, warnings;
    std::unique_ptr<PluginBank> bank = pluginBankCompile(text, name, errors, warnings);
    logLines(s, LogLevel::Warning, warnings);
    logLines(s, LogLevel::Error, errors);
    return bank;
}

// A look at the chosen file, made without the lock: the file as it is now,
// and its bank when it is to be heard.
struct FileLook {
    uint64_t choice;
    std::string path;
    BankWatch watch;
    std::unique_ptr<PluginBank> bank;
};

// The file system's part of a look, made on the reader's thread and owned
// by both threads, since the worker may stop waiting for it: the file's stamp
// and, for a host's choice or a version two polls in a row have seen, its
// text.
struct FileJob {
    std::string path;
    BankWatch watch;
    bool chosen = false;
    bool read = false;
    BankRead result = BankRead::Changing;
    std::string text, error;
    FileStamp stamp;
    bool complete = false;
};

void fileJobRun(FileJob& j) {
    j.stamp = fileStampOf(j.path);
    j.read = bankWatchPoll(j.watch, j.stamp) || j.chosen;
    if (j.read) j.result = bankFileRead(j.path, j.stamp, kBankReadLimit, j.text, j.error);
    j.complete = true;
}

// The worker waits a little longer than a read may take, so that a slow read
// ends itself and says so; past that the file system has not answered.
constexpr auto kFileCallWait = kBankReadLimit + std::chrono::milliseconds(100);

// Looks at the file and compiles it when it is to be read and its text is
// not `soundText`. A version read whole or refused is taken: it is not read
// again. Returns what the read gave (Changing: nothing read).
BankRead lookAtFile(BankSource& s, FileLook& look, bool chosen, const std::string& soundText) {
    auto job = std::make_shared<FileJob>();
    job->path = look.path;
    job->watch = look.watch;
    job->chosen = chosen;
    const FileCall call = fileReaderCall(s.reader, kFileCallWait, [job] { fileJobRun(*job); });
    if (call == FileCall::TimedOut || (call == FileCall::Busy && chosen)) {
        logLine(s, LogLevel::Error, bankFileTooSlow(look.path, kBankReadLimit) + "; the sounds stay as they were");
    }
    if (call != FileCall::Done || !job->complete) return BankRead::Failed;
    look.watch = job->watch;
    if (!job->read || job->result == BankRead::Changing) return BankRead::Changing;
    look.watch.taken = job->stamp;
    look.watch.takenValid = true;
    if (job->result == BankRead::Failed) {
        logLine(s, LogLevel::Error, job->error + "; the sounds stay as they were");
    } else if (job->text != soundText) {
        look.bank = compileBank(s, look.path, job->text);
        if (!look.bank) logLine(s, LogLevel::Error, look.path + ": not loaded; the sounds stay as they were");
    }
    return job->result;
}

// Ends a look: when no other choice came meanwhile, its watch is kept and its
// bank goes to the audio thread (with the path when `withPath`). Returns the
// record sent, or null.
BankUpdate* finishLook(BankSource& s, FileLook& look, bool withPath) {
    if (!look.bank && !withPath) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.choice == look.choice) s.watch = look.watch;
        return nullptr;
    }
    auto u = std::make_unique<BankUpdate>();
    u->choice = look.choice;
    u->bank = std::move(look.bank);
    u->hasPath = withPath;
    if (withPath) u->path = look.path;
    BankUpdate* sent = nullptr;
    const std::string macros = u->bank ? pluginBankMacroNames(*u->bank) : std::string();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.choice != look.choice) return nullptr;
        s.watch = look.watch;
        if (u->bank) s.soundText = u->bank->text;
        const bool loaded = u->bank != nullptr;
        sent = dispatchLocked(s, std::move(u));
        if (!loaded) return sent;
    }
    logLine(s, LogLevel::Note, look.path + ": loaded");
    if (!macros.empty()) logLine(s, LogLevel::Note, look.path + ": " + macros);
    return sent;
}

}  // namespace

void bankSourceStart(BankSource& s, const PluginLog& log, const std::string& soundText) {
    s.log = log;
    s.soundText = soundText;
    fileReaderStart(s.reader);
}

void bankSourceStop(BankSource& s) {
    fileReaderStop(s.reader);
    for (BankUpdate* u : s.inFlight) delete u;
    s.inFlight.clear();
}

BankUpdate* bankSourceChoose(BankSource& s, const std::string& path) {
    FileLook look;
    look.path = path;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        look.choice = ++s.choice;
        s.path = path;
        s.watch = {};
    }
    if (lookAtFile(s, look, true, "") == BankRead::Changing) {
        logLine(s, LogLevel::Note, path + ": empty or being written; loaded once it stays unchanged");
    }
    return finishLook(s, look, true);
}

BankUpdate* bankSourcePoll(BankSource& s) {
    FileLook look;
    std::string soundText;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        look.choice = s.choice;
        look.path = s.path;
        look.watch = s.watch;
        soundText = s.soundText;
    }
    if (look.path.empty()) return nullptr;
    lookAtFile(s, look, false, soundText);
    return finishLook(s, look, false);
}

void bankSourceRelease(BankSource& s, BankUpdate* u) {
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        std::erase(s.inFlight, u);
    }
    delete u;
}

std::unique_ptr<BankUpdate> bankSourceSession(BankSource& s, const std::string& path, const std::string* text) {
    auto u = std::make_unique<BankUpdate>();
    u->hasPath = true;
    u->path = path;
    if (text) u->bank = compileBank(s, path.empty() ? "session bank" : path, *text);
    return u;
}

BankUpdate* bankSourceRestore(BankSource& s, std::unique_ptr<BankUpdate>& u, bool handOver) {
    std::lock_guard<std::mutex> lock(s.mutex);
    u->choice = ++s.choice;
    s.path = u->path;
    s.watch = {};
    if (u->bank) s.soundText = u->bank->text;
    return handOver ? dispatchLocked(s, std::move(u)) : nullptr;
}

void bankSourceSaved(BankSource& s, std::string& text, std::string& path) {
    std::lock_guard<std::mutex> lock(s.mutex);
    text = s.soundText;
    path = s.path;
}
