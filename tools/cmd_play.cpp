// pianola-tool play: plays a song through the sound device without the
// credit box, with the time, the bar and beat and a level meter per channel
// on the terminal. Space pauses and resumes, q quits, the left and right
// arrows seek one bar, up and down four.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_out/audio_out.h"
#include "tools/commands.h"
#include "tools/lib/bar_position.h"
#include "tools/lib/playback.h"
#include "tools/lib/song_source.h"

namespace {

constexpr int32_t kPlayRate = 44100;
constexpr int32_t kPauseFadeMs = 30;
constexpr int kMeterWidth = 24;
constexpr float kMeterFloorDb = -48.0f;
constexpr double kEndQuietSeconds = 2.0;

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

void restoreTerminal() {
    if (gTerminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gTerminalRaw = false;
}

void endOnSignal(int sig) {
    if (gTerminalRaw) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    static const char show[] = "\033[?25h\n";
    (void)!write(STDOUT_FILENO, show, sizeof show - 1);
    signal(sig, SIG_DFL);
    raise(sig);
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
    int lines = 0;  // lines drawn last time
};

void draw(View& v, int32_t ms, const char* state) {
    std::string out;
    if (v.lines > 0) out += "\033[" + std::to_string(v.lines) + "F";
    const BarBeat bb = barBeatAt(v.beats, v.beatCount, static_cast<uint32_t>(ms));
    char head[128];
    std::snprintf(head, sizeof head, "%s / %s   bar %u beat %u   %s", clock(ms).c_str(), clock(v.lengthMs).c_str(),
                  bb.bar, bb.beat, state);
    out += std::string(head) + "\033[K\n";
    int lines = 1;
    audioOutLock();
    for (int ch = 0; ch < 16; ++ch) {
        if (!v.channels[ch]) continue;
        float l = 0, r = 0;
        engineGetChannelLevel(&playerInstance().engine, ch, &l, &r);
        char label[16];
        std::snprintf(label, sizeof label, "ch %2d ", ch + 1);
        out += label + meter(std::max(std::fabs(l), std::fabs(r))) + "\033[K\n";
        ++lines;
    }
    audioOutUnlock();
    out += "space pause   q quit   <- -> one bar   up down four bars\033[K\n";
    v.lines = lines + 1;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// What the keys read at once ask for.
struct Keys {
    bool quit = false;
    bool pause = false;  // toggle
    int32_t bars = 0;    // seek
};

// Reads what is waiting on stdin (waiting up to `waitMs` for it).
Keys readKeys(int waitMs, bool& inputEnded) {
    Keys k;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (inputEnded || poll(&p, 1, waitMs) <= 0) return k;
    char buf[64];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 && !isatty(STDIN_FILENO)) inputEnded = true;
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
    for (int ch = 0; ch < 16; ++ch) v.channels[ch] = playerInstance().song.channels[ch].notes.count > 0;

    if (audioOutStart(countingCallback, 0) == 0) {
        std::free(beats);
        return toolError("no sound device could be opened (render the song to a file instead)");
    }
    signal(SIGINT, endOnSignal);
    signal(SIGTERM, endOnSignal);
    rawTerminal();
    std::atexit(restoreTerminal);
    std::fputs("\033[?25l", stdout);

    playFrom(0);
    bool paused = false, inputEnded = false;
    int32_t pausedAt = 0;
    double quiet = 0.0;
    for (;;) {
        const Keys keys = readKeys(100, inputEnded);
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
        draw(v, std::min(heardMs(paused, pausedAt), std::max(v.lengthMs, 0) + 60000),
             paused  ? "paused "
             : ended ? "ended  "
                     : "playing");
        // Once the song has ended and its tail has died away, the command ends.
        float l = 0, r = 0;
        engineGetMasterLevel(&playerInstance().engine, &l, &r);
        quiet = ended && std::max(std::fabs(l), std::fabs(r)) < 3.1622776e-5f ? quiet + 0.1 : 0.0;
        if (quiet >= kEndQuietSeconds) break;
    }
    std::fputs("\033[?25h", stdout);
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
