#include "files/output_file.h"

#include "files/tool_activity.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace {

// The temporaries that exist right now, for the signal handler: fixed slots,
// so that the handler reads only memory that is never freed or moved.
struct TempSlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
constexpr int kTempSlots = 16;
TempSlot gTemps[kTempSlots];
// Every signal whose default action ends the process (SIGKILL aside, which
// nothing can catch): the terminal's, the limits' (SIGXFSZ when a write
// passes `ulimit -f`, SIGXCPU), the faults', the user and real-time ones.
const sigset_t& endingSignals() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig :
             {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
              SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS})
            sigaddset(&s, sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&s, sig);
        return s;
    }();
    return set;
}

// Removes every temporary, then ends as the signal does (the signal stays
// blocked until the handler returns, and then finds the default action).
// unlink, signal and raise are async-signal-safe.
void removeTempsAndEnd(int sig) {
    for (TempSlot& s : gTemps)
        if (s.used.load()) unlink(s.path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void installCleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&endingSignals(), sig) != 1) continue;
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) != 0) continue;
        if (previous.sa_handler != SIG_DFL) continue;  // ignored (nohup) or taken by someone else
        struct sigaction cleanup {};
        cleanup.sa_handler = removeTempsAndEnd;
        cleanup.sa_mask = endingSignals();
        sigaction(sig, &cleanup, nullptr);
    }
}

// Holds the ending signals back while a temporary comes into being or goes,
// so that none is created unlisted or listed after it is gone.
class SignalsHeld {
public:
    SignalsHeld() { sigprocmask(SIG_BLOCK, &endingSignals(), &saved_); }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

int claimSlot(const std::string& path) {
    installCleanup();
    for (int i = 0; i < kTempSlots; ++i) {
        if (gTemps[i].used.load()) continue;
        std::memcpy(gTemps[i].path, path.c_str(), path.size() + 1);
        gTemps[i].used.store(true);
        return i;
    }
    return -1;
}

void releaseSlot(int& slot) {
    if (slot >= 0) gTemps[slot].used.store(false);
    slot = -1;
}

std::vector<std::pair<dev_t, ino_t>>& inputs() {
    static std::vector<std::pair<dev_t, ino_t>> files;
    return files;
}

bool isInput(const struct stat& st) {
    for (const auto& [dev, ino] : inputs())
        if (dev == st.st_dev && ino == st.st_ino) return true;
    return false;
}

mode_t currentUmask() {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fail(std::string& error, const std::string& path, const std::string& what) {
    error = path + ": " + what;
    return false;
}

bool failErrno(std::string& error, const std::string& path, const char* doing) {
    return fail(error, path, std::string(doing) + ": " + std::strerror(errno));
}

// The descriptor a path names by itself: /dev/stdout, /dev/stderr,
// /dev/stdin, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N and
// /proc/PID/fd/N of this process, also through symbolic links to them; -1
// for any other path. Such a path is written through the descriptor the
// process already holds, so a stream appended to a file goes on appending
// (and no /proc is needed).
int namedDescriptor(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::path(path);
    for (int hop = 0; hop < 40; ++hop) {
        if (p.is_relative()) p = fs::current_path(ec) / p;
        p = p.lexically_normal();
        const std::string text = p.string();
        if (text == "/dev/stdin") return STDIN_FILENO;
        if (text == "/dev/stdout") return STDOUT_FILENO;
        if (text == "/dev/stderr") return STDERR_FILENO;
        const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
        for (const std::string& folder :
             {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"), own}) {
            if (text.size() <= folder.size() || text.compare(0, folder.size(), folder) != 0) continue;
            const std::string digits = text.substr(folder.size());
            if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
            return std::stoi(digits);
        }
        struct stat st {};
        if (lstat(text.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) return -1;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return -1;
}

// A fresh name in the target's folder, created exclusively (O_EXCL never
// follows a symbolic link), with the cleanup signals held until it is listed.
int createTemporary(const std::string& target, std::string& temp, int& slot) {
    std::string pattern = folderOf(target) + "/." + nameOf(target) + ".XXXXXX";
    if (pattern.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    SignalsHeld held;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    slot = claimSlot(pattern);
    if (slot < 0) {
        unlink(pattern.c_str());
        close(fd);
        errno = EMFILE;
        return -1;
    }
    temp = pattern;
    return fd;
}

}  // namespace

namespace {
bool gGuardInputs = false;
}  // namespace

void outputGuardInputs() { gGuardInputs = true; }

void outputNoteInput(dev_t device, ino_t inode) {
    if (gGuardInputs) inputs().emplace_back(device, inode);
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& path, std::string& error, mode_t mode) {
    abandon();
    path_ = path;
    target_.clear();
    if (path == "-") return openDescriptor(STDOUT_FILENO, "standard output", error);
    const int named = namedDescriptor(path);
    if (named >= 0) return openDescriptor(named, path, error);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return failErrno(error, path, "cannot use");
        st.st_mode = 0;  // a new file
    } else if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? fail(error, path, "is a symbolic link to nothing")
                               : failErrno(error, path, "cannot use");
    }
    if (st.st_mode != 0 && isInput(st)) return fail(error, path, "is also an input of this command");
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return failErrno(error, path, "cannot write");
        seekable_ = lseek(fd_, 0, SEEK_CUR) != -1;
        return true;
    }
    if (S_ISDIR(st.st_mode)) return fail(error, path, "is a directory");
    if (st.st_mode != 0 && !S_ISREG(st.st_mode))
        return fail(error, path, "is neither a file, a FIFO nor a character device");

    // A new or regular file: replaced through a temporary next to the real
    // file (a symbolic link stays a link to the new file).
    target_ = path;
    mode_t bits = mode & ~currentUmask() & 07777;
    if (st.st_mode != 0) {
        if (access(path.c_str(), W_OK) != 0) return failErrno(error, path, "cannot write");
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) == nullptr) return failErrno(error, path, "cannot use");
        target_ = real;
        bits = (st.st_mode & 07777) | (bits & 0111);
    }
    fd_ = createTemporary(target_, temp_, slot_);
    if (fd_ < 0) return failErrno(error, path, "cannot create a file next to it");
    if (fchmod(fd_, bits) != 0) {
        const int e = errno;
        abandon();
        errno = e;
        return failErrno(error, path, "cannot set the file mode");
    }
    seekable_ = true;
    return true;
}

bool OutputFile::openDescriptor(int fd, const std::string& name, std::string& error) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return fail(error, name, "descriptor " + std::to_string(fd) + " is not open");
    if ((flags & O_ACCMODE) == O_RDONLY) return fail(error, name, "is open for reading only");
    struct stat st {};
    if (fstat(fd, &st) != 0) return failErrno(error, name, "cannot write");
    if (isInput(st)) return fail(error, name, "is also an input of this command");
    fd_ = fd;
    borrowed_ = true;
    seekable_ = false;
    return true;
}

bool OutputFile::write(const void* data, size_t size, std::string& error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failErrno(error, path_, "cannot write");
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::seek(uint64_t offset, std::string& error) {
    if (seekable_ && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) != -1) return true;
    return failErrno(error, path_, "cannot seek");
}

bool OutputFile::finishTemporary(std::string& error) {
    if (borrowed_) {
        fd_ = -1;
        borrowed_ = false;
        return true;
    }
    const bool synced = temp_.empty() || fsync(fd_) == 0;
    const int e = errno;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced) errno = e;
    if (!synced || !closed) return failErrno(error, path_, "cannot write");
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (!finishTemporary(error)) {
        abandon();
        return false;
    }
    if (temp_.empty()) return true;
    SignalsHeld held;
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        abandon();
        errno = e;
        return failErrno(error, path_, "cannot put the file in place");
    }
    temp_.clear();
    releaseSlot(slot_);
    return true;
}

void OutputFile::abandon() {
    SignalsHeld held;
    if (fd_ >= 0 && !borrowed_) close(fd_);
    fd_ = -1;
    borrowed_ = false;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    releaseSlot(slot_);
}

bool outputCommitAll(const std::vector<OutputFile*>& outputs, std::string& error) {
    for (OutputFile* o : outputs) {
        if (o->fd_ >= 0 && !o->finishTemporary(error)) {
            for (OutputFile* other : outputs) other->abandon();
            return false;
        }
    }
    // Every existing file that will be replaced gets a second name first, so
    // that it can be put back.
    SignalsHeld held;
    std::vector<std::string> backups(outputs.size());
    bool ok = true;
    for (size_t i = 0; i < outputs.size() && ok; ++i) {
        const OutputFile& o = *outputs[i];
        if (o.temp_.empty() || access(o.target_.c_str(), F_OK) != 0) continue;
        std::string name = o.temp_ + ".old";
        ok = link(o.target_.c_str(), name.c_str()) == 0;
        if (ok) backups[i] = std::move(name);
        else failErrno(error, o.path_, "cannot put the file in place");
    }
    std::vector<bool> moved(outputs.size(), false);
    for (size_t i = 0; ok && i < outputs.size(); ++i) {
        OutputFile& o = *outputs[i];
        if (o.temp_.empty()) continue;
        if (rename(o.temp_.c_str(), o.target_.c_str()) != 0) {
            failErrno(error, o.path_, "cannot put the file in place");
            ok = false;
            break;
        }
        moved[i] = true;
        o.temp_.clear();
        releaseSlot(o.slot_);
    }
    if (!ok) {
        // Undo: what existed comes back, what this run created goes.
        for (size_t i = 0; i < outputs.size(); ++i) {
            const OutputFile& o = *outputs[i];
            if (!moved[i]) continue;
            if (!backups[i].empty()) {
                rename(backups[i].c_str(), o.target_.c_str());
                backups[i].clear();
            } else {
                unlink(o.target_.c_str());
            }
        }
        for (OutputFile* o : outputs) o->abandon();
    }
    for (const std::string& b : backups)
        if (!b.empty()) unlink(b.c_str());
    return ok;
}

bool outputWriteFile(const std::string& path, const void* data, size_t size, std::string& error, mode_t mode) {
    const ToolActivity activity("writing " + path);
    OutputFile out;
    return out.open(path, error, mode) && out.write(data, size, error) && out.commit(error);
}
