// pianola-tool play: plays a song through the sound device without the
// credit box, with the time, the bar and beat, the output's level and a
// level meter per channel on the terminal. Space pauses and resumes, q quits, the left and right
// arrows seek one bar, up and down four.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio_out/audio_out.h"
#include "player/playback.h"
#include "songs/bar_position.h"
#include "tools/commands.h"
#include "tools/lib/song_source.h"

namespace {

constexpr int32_t kPlayRate = 44100;
constexpr int32_t kPauseFadeMs = 30;
constexpr int kMeterWidth = 24;
constexpr float kMeterFloorDb = -48.0f;
constexpr double kEndQuietSeconds = 2.0;
constexpr int kPassMs = 100;

// Frames the output has taken from the player since it started; the frame
// at which the current playback began, with its song time.
std::atomic<uint64_t> gRendered{0};
uint64_t gStartFrame = 0;
int32_t gStartMs = 0;

void countingCallback(uint32_t context, float* buffer, uint32_t frames) {
    playerRenderCallback(context, buffer, frames);
    gRendered.fetch_add(frames, std::memory_order_relaxed);
}

// Restores the terminal however the command ends.
termios gSavedTerminal;
bool gTerminalRaw = false;
bool gDrawsOnTerminal = false;  // stdout is a terminal: the cursor is hidden

void restoreTerminal() {
    if (gTerminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gTerminalRaw = false;
}

// Every signal that ends the command gives the terminal back as it was,
// with the cursor shown, then ends as the signal does.
void endOnSignal(int sig) {
    if (gTerminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    static const char show[] = "\033[?25h\n";
    if (gDrawsOnTerminal && sig != SIGPIPE) (void)!write(STDOUT_FILENO, show, sizeof show - 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

void catchEndingSignals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction previous {};
        sigaction(sig, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN && sig != SIGPIPE) continue;  // as under nohup
        struct sigaction end {};
        end.sa_handler = endOnSignal;
        sigaction(sig, &end, nullptr);
    }
}

void rawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    termios raw = gSavedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) gTerminalRaw = true;
}

// Starts playback at `ms`; the heard time counts from the first frame the
// output takes after this.
void playFrom(int32_t ms) {
    audioOutLock();
    playerPlay(ms);
    engineSetMeterMode(&playerInstance().engine, 0);  // peak meters
    gStartFrame = gRendered.load();
    gStartMs = ms;
    audioOutUnlock();
}

// The song time heard now: the output plays what it took about one ring
// earlier, so count from the frames already played, not those rendered.
int32_t heardMs(bool paused, int32_t pausedAt) {
    if (paused) return pausedAt;
    const int64_t played = static_cast<int32_t>(audioOutGetPosition()) / 4;
    const int64_t since = std::max<int64_t>(0, played - static_cast<int64_t>(gStartFrame));
    return gStartMs + static_cast<int32_t>(since * 1000 / kPlayRate);
}

std::string clock(int32_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d.%d", ms / 60000, ms / 1000 % 60, ms / 100 % 10);
    return buf;
}

std::string meter(float level) {
    const float db = level > 0.0f ? 20.0f * std::log10(level) : -200.0f;
    const int filled =
        std::clamp(static_cast<int>((db - kMeterFloorDb) / -kMeterFloorDb * kMeterWidth), 0, kMeterWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kMeterWidth, '.');
    char value[16];
    if (db <= kMeterFloorDb) std::snprintf(value, sizeof value, "   -inf");
    else std::snprintf(value, sizeof value, "%+5.1f dB", db);
    return bar + " " + value;
}

struct View {
    const BeatEntry* beats;
    uint32_t beatCount;
    int32_t lengthMs;
    bool channels[16];
    std::array<std::string, 16> labels;  // "ch 10 kick"
    int lines = 0;                       // lines drawn last time on the terminal
    std::string last;                    // what was written last without a terminal
    std::chrono::steady_clock::time_point lastAt{};
};

// The first `columns` letters of a UTF-8 line (letters, not bytes).
std::string fitted(const std::string& line, int columns) {
    int letters = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (letters++ == columns) return line.substr(0, i);
    }
    return line;
}

// A UTF-8 label as exactly `columns` letters: cut, or filled with blanks.
std::string padded(const std::string& label, int columns) {
    std::string s = fitted(label, columns);
    int letters = 0;
    for (const char c : s) letters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    s.append(static_cast<size_t>(std::max(0, columns - letters)), ' ');
    return s;
}

// The picture: the time, bar and beat; the level of what the output carries
// (after the master chain); then each channel's own level, which is taken
// before the master chain (its compressor and limiter bring the sum down),
// so a channel may read above 0 dB while the output stays below it.
std::vector<std::string> picture(const View& v, int32_t ms, const char* state) {
    std::vector<std::string> lines;
    const BarBeat bb = barBeatAt(v.beats, v.beatCount, static_cast<uint32_t>(ms));
    char head[128];
    std::snprintf(head, sizeof head, "%s / %s   bar %u beat %u   %s", clock(ms).c_str(), clock(v.lengthMs).c_str(),
                  bb.bar, bb.beat, state);
    lines.push_back(head);
    audioOutLock();
    float l = 0, r = 0;
    engineGetMasterLevel(&playerInstance().engine, &l, &r);
    lines.push_back("output            " + meter(std::max(std::fabs(l), std::fabs(r))));
    lines.push_back("channels, before the master chain:");
    for (int ch = 0; ch < 16; ++ch) {
        if (!v.channels[ch]) continue;
        engineGetChannelLevel(&playerInstance().engine, ch, &l, &r);
        lines.push_back(padded(v.labels[static_cast<size_t>(ch)], 17) + " " +
                        meter(std::max(std::fabs(l), std::fabs(r))));
    }
    audioOutUnlock();
    lines.push_back("space pause   q quit   <- -> one bar   up down four bars");
    return lines;
}

// On a terminal: the picture in place, as much of it as the window holds
// (never scrolling), each line cut to its width.
void drawOnTerminal(View& v, const std::vector<std::string>& lines) {
    winsize w{};
    const bool sized = ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_row > 0 && w.ws_col > 0;
    const size_t rows = sized ? static_cast<size_t>(w.ws_row) - 1 : lines.size();
    const int columns = sized ? w.ws_col - 1 : 1 << 20;
    std::string out;
    if (v.lines > 0) out += "\033[" + std::to_string(v.lines) + "F";
    size_t drawn = 0;
    for (; drawn < lines.size() && drawn < rows; ++drawn) out += fitted(lines[drawn], columns) + "\033[K\n";
    out += "\033[J";  // whatever a larger picture left below
    v.lines = static_cast<int>(drawn);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// Without a terminal (a pipe, a file): the picture as one plain line, only
// when it changed, and at most twice a second unless asked by a key.
void drawPlain(View& v, const std::vector<std::string>& lines, bool now) {
    std::string line = lines[0] + "   " + lines[1];
    for (size_t i = 3; i + 1 < lines.size(); ++i) line += " | " + lines[i];
    const auto t = std::chrono::steady_clock::now();
    if (line == v.last || (!now && t - v.lastAt < std::chrono::milliseconds(500))) return;
    v.last = line;
    v.lastAt = t;
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// What the keys read at once ask for.
struct Keys {
    bool quit = false;
    bool pause = false;  // toggle
    int32_t bars = 0;    // seek
};

// Reads what is waiting on stdin (waiting up to `waitMs` for it). Once
// stdin has ended or was never open, nothing is read again.
Keys readKeys(int waitMs, bool& inputEnded) {
    Keys k;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (inputEnded || poll(&p, 1, waitMs) <= 0) return k;
    if (p.revents & POLLNVAL) {
        inputEnded = true;
        return k;
    }
    char buf[64];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        if ((n == 0 && !isatty(STDIN_FILENO)) || (n < 0 && errno != EINTR && errno != EAGAIN)) inputEnded = true;
        return k;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 'q' || buf[i] == 'Q') k.quit = true;
        if (buf[i] == ' ') k.pause = !k.pause;
        if (buf[i] == '\033' && i + 2 < n && buf[i + 1] == '[') {
            const char a = buf[i + 2];
            k.bars += a == 'C' ? 1 : a == 'D' ? -1 : a == 'A' ? 4 : a == 'B' ? -4 : 0;
            i += 2;
        }
    }
    return k;
}

int runPlay(const std::vector<std::string>& inputs) {
    LoadedSong song;
    std::vector<std::string> errors, warnings;
    const bool loaded = songFromInputs(inputs, song, errors, warnings);
    toolWarnings(warnings);
    if (!loaded) return toolErrors(errors);
    std::string error;
    static SeedSequence seq{1};
    if (!playbackOpen(song, kPlayRate, 1000, &seq, error)) return toolError(error);

    View v{};
    BeatEntry* beats = nullptr;
    v.beatCount = playerBuildBeatTable(&beats);
    v.beats = beats;
    v.lengthMs = v.beatCount > 0 ? static_cast<int32_t>(beats[v.beatCount - 1].time) : 0;
    for (int ch = 0; ch < 16; ++ch) {
        v.channels[ch] = playerInstance().song.channels[ch].notes.count > 0;
        const std::string& patch = song.channelPatches[static_cast<size_t>(ch)];
        char label[16];
        std::snprintf(label, sizeof label, "ch %2d", ch + 1);
        v.labels[static_cast<size_t>(ch)] = patch.empty() ? label : std::string(label) + " " + patch;
    }

    if (audioOutStart(countingCallback, 0) == 0) {
        std::free(beats);
        return toolError("no sound device could be opened (render the song to a file instead)");
    }
    gDrawsOnTerminal = isatty(STDOUT_FILENO);
    catchEndingSignals();
    rawTerminal();
    std::atexit(restoreTerminal);
    if (gDrawsOnTerminal) std::fputs("\033[?25l", stdout);

    playFrom(0);
    bool paused = false, inputEnded = false, wasEnded = false;
    int32_t pausedAt = 0;
    double quiet = 0.0;
    for (;;) {
        // Each pass takes its 100 ms, however stdin ended.
        const auto passEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPassMs);
        const Keys keys = readKeys(kPassMs, inputEnded);
        const int32_t now = heardMs(paused, pausedAt);
        if (keys.quit) break;
        if (keys.bars != 0) {
            const int32_t to =
                static_cast<int32_t>(barStartFrom(beats, v.beatCount, static_cast<uint32_t>(now), keys.bars));
            if (paused) pausedAt = to;
            else playFrom(to);
        }
        if (keys.pause) {
            if (paused) {
                playFrom(pausedAt);
            } else {
                pausedAt = heardMs(false, 0);
                playerStop(kPauseFadeMs);
            }
            paused = !paused;
        }
        const bool ended = !paused && playerInstance().playState.load() != kPlayPlaying;
        const std::vector<std::string> lines =
            picture(v, std::min(heardMs(paused, pausedAt), std::max(v.lengthMs, 0) + 60000),
                    paused  ? "paused "
                    : ended ? "ended  "
                            : "playing");
        if (gDrawsOnTerminal) drawOnTerminal(v, lines);
        else drawPlain(v, lines, keys.pause || keys.bars != 0 || ended != wasEnded);
        wasEnded = ended;
        // Once the song has ended and its tail has died away, the command ends.
        float l = 0, r = 0;
        audioOutLock();
        engineGetMasterLevel(&playerInstance().engine, &l, &r);
        audioOutUnlock();
        quiet = ended && std::max(std::fabs(l), std::fabs(r)) < 3.1622776e-5f ? quiet + 0.1 : 0.0;
        if (quiet >= kEndQuietSeconds) break;
        std::this_thread::sleep_until(passEnd);
    }
    if (gDrawsOnTerminal) std::fputs("\033[?25h", stdout);
    std::fflush(stdout);
    restoreTerminal();
    audioOutClose();
    std::free(beats);
    return 0;
}

}  // namespace

void addPlayCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("play", "Play a song through the sound device, with time, bars and meters");
    auto inputs = std::make_shared<std::vector<std::string>>();
    cmd->add_option("INPUT", *inputs, "song image (default: the built-in song), or standard MIDI file and patch bank")
        ->expected(0, 2);
    cmd->callback([&run, inputs] { run = [inputs] { return runPlay(*inputs); }; });
}
