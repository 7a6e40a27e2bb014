// pianola-tool render: renders a song through the player into a WAV file.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "player/player.h"
#include "tools/commands.h"
#include "tools/lib/playback.h"
#include "tools/lib/wav_file.h"

namespace {

struct RenderOptions {
    std::string song;
    std::string out;
    int32_t rate = 44100;
    int32_t from = 0;
    double seconds = -1.0;  // < 0: until the song has ended and faded out
    std::string format = "pcm16";
    uint32_t seed = 1;
    uint32_t chunk = 1024;
};

// -90 dBFS: below this peak the output counts as silent.
constexpr float kSilence = 3.1622776e-5f;
constexpr double kQuietSeconds = 2.0;
constexpr double kTailLimitSeconds = 60.0;

float peakOf(const float* stereo, uint32_t frames) {
    float peak = 0.0f;
    for (uint32_t i = 0; i < 2 * frames; ++i) peak = std::fmax(peak, std::fabs(stereo[i]));
    return peak;
}

void progress(double seconds, bool ended) {
    std::fprintf(stderr, "\rrendering %7.1f s%s", seconds, ended ? " (song ended, waiting for silence)" : "");
}

int runRender(const RenderOptions& o) {
    LoadedSong song;
    std::string error;
    if (!songLoad(o.song, song, error)) return toolError(error);
    SeedSequence seq{o.seed};
    if (!playbackOpen(song, o.rate, 1000, &seq, error)) return toolError(error);
    WavWriter wav;
    const SampleFormat format = o.format == "float" ? SampleFormat::Float : SampleFormat::Pcm16;
    if (!wav.open(o.out, o.rate, format, error)) return toolError(error);

    const bool bar = isatty(STDERR_FILENO);
    const uint64_t limit = o.seconds >= 0.0 ? static_cast<uint64_t>(std::llround(o.seconds * o.rate)) : UINT64_MAX;
    const uint64_t quietNeeded = static_cast<uint64_t>(kQuietSeconds * o.rate);
    const uint64_t tailLimit = static_cast<uint64_t>(kTailLimitSeconds * o.rate);
    std::vector<float> buffer(2 * static_cast<size_t>(o.chunk));
    uint64_t done = 0, quiet = 0, pastEnd = 0;
    playerPlay(o.from);
    while (done < limit) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(o.chunk, limit - done));
        const bool ended = playerInstance().playState.load() != kPlayPlaying;
        playerRender(buffer.data(), n, 0);
        if (!wav.write(buffer.data(), n, error)) return toolError(error);
        done += n;
        if (bar && done % (o.rate / 2) < n) progress(static_cast<double>(done) / o.rate, ended);
        if (o.seconds >= 0.0 || !ended) continue;
        pastEnd += n;
        quiet = peakOf(buffer.data(), n) < kSilence ? quiet + n : 0;
        if (quiet >= quietNeeded || pastEnd >= tailLimit) break;
    }
    if (bar) std::fprintf(stderr, "\n");
    if (!wav.close(error)) return toolError(error);
    return 0;
}

}  // namespace

void addRenderCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("render", "Render a song through the player into a WAV file");
    auto o = std::make_shared<RenderOptions>();
    cmd->add_option("SONG", o->song, "song image (default: the built-in song)");
    cmd->add_option("-o,--output", o->out, "output WAV file")->required();
    cmd->add_option("--rate", o->rate, "sample rate in Hz")->capture_default_str();
    cmd->add_option("--from", o->from, "start position in milliseconds")->check(CLI::NonNegativeNumber);
    cmd->add_option("--seconds", o->seconds, "length to render (default: until the song has ended and faded)")
        ->check(CLI::Range(0.0, 86400.0));
    cmd->add_option("--format", o->format, "sample format")->check(CLI::IsMember({"pcm16", "float"}))->capture_default_str();
    cmd->add_option("--seed", o->seed, "seed of the LFOs' random waveform")->capture_default_str();
    cmd->add_option("--chunk", o->chunk, "frames per render call")->check(CLI::Range(1u, 1u << 20))->capture_default_str();
    cmd->callback([&run, o] { run = [o] { return runRender(*o); }; });
}
