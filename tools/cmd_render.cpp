// pianola-tool render: renders a song through the player into an audio file.
#include <cmath>
#include <cstdio>
#include <optional>

#include "engine/engine.h"
#include "player/playback.h"
#include "tools/commands.h"
#include "tools/lib/render.h"
#include "tools/lib/song_source.h"
#include "tools/options.h"

namespace {

// Registers the options of the render subcommand and, once the command line has been parsed, turns
// the inputs into a song and renders it to the output path. The options are stored in a shared
// RenderCommand, and the parse callback only hands back a function that later calls runRender on
// it. With a normalize target the song is rendered twice, first for its peak and then for the
// file. The measured levels go to stderr, so that standard output stays free for audio.
struct RenderCommand {
    std::vector<std::string> inputs;
    RenderOptions options;
    std::optional<double> gainDb, normalizeDb;
};

// The levels on stderr once the render is done, and a warning for samples
// over full scale (the output clips them).
void reportLevels(const RenderLevels& l, int32_t rate, double gainDb) {
    std::fprintf(stderr, "pianola-tool: %s s rendered: peak %.2f dBFS, RMS %.2f dBFS\n",
                 numberText(static_cast<double>(l.frames) / rate).c_str(), renderPeakDb(l), renderRmsDb(l));
    // The suggested gain starts from the one already applied and takes off the peak, rounded up to
    // a tenth with at least 0.1 dB to spare. With no gain and a peak of 2.34 dBFS, 23.4 + 1 rounds
    // up to 25, which gives -2.5 dB.
    if (l.over > 0)
        std::fprintf(stderr,
                     "pianola-tool: warning: %llu samples over full scale, the first at %.3f s (frame %llu); "
                     "--gain %.1f or --normalize -1 brings the peak below it\n",
                     static_cast<unsigned long long>(l.over), static_cast<double>(l.firstOver) / rate,
                     static_cast<unsigned long long>(l.firstOver),
                     gainDb - std::ceil(renderPeakDb(l) * 10.0 + 1.0) / 10.0);
}

// Returns 0, or the error status as soon as loading or a render pass fails. The gains are written
// into the caller's options, hence the non-const reference.
int runRender(RenderCommand& c) {
    // A score is compiled in memory exactly as `compile` compiles it.
    LoadedSong song;
    std::vector<std::string> errors, warnings;
    const bool loaded = songFromInputs(c.inputs, song, errors, warnings);
    // Warnings are printed before the result is looked at, so they also appear when loading fails.
    toolWarnings(warnings);
    if (!loaded) return toolErrors(errors);
    std::string error;
    RenderOptions& o = c.options;
    // Without --gain the default in RenderOptions stays in force.
    if (c.gainDb) o.gain = renderGainOf(*c.gainDb);
    if (c.normalizeDb) {
        // The render is deterministic: a first pass finds the peak, the
        // second writes with the gain that brings it to the target.
        RenderOptions measure = o;
        measure.measureOnly = true;
        RenderLevels first;
        if (!renderSongToFile(song, measure, error, &first)) return toolError(error);
        // A silent render has peak 0, which would divide by zero. Otherwise, a peak of 0.25 and a
        // target of 0 dB (factor 1) give a gain of 4.
        if (first.peak > 0.0f)
            o.gain = static_cast<float>(static_cast<double>(renderGainOf(*c.normalizeDb)) / first.peak);
        else std::fprintf(stderr, "pianola-tool: warning: the render is silent; --normalize leaves it as it is\n");
    }
    RenderLevels levels;
    if (!renderSongToFile(song, o, error, &levels)) return toolError(error);
    reportLevels(levels, o.rate, c.gainDb.value_or(0.0));
    return 0;
}

}  // namespace

// The options are bound to `o` by reference, so it must outlive the parse.
void addAudioOutputOptions(CLI::App* cmd, RenderOptions& o) {
    cmd->add_option("-o,--output", o.out, "output audio file: .wav, .flac or .ogg, or - for standard output (WAV)")
        ->required();
    cmd->add_option("--format", o.format, "sample format")
        ->check(CLI::IsMember({"pcm16", "float"}))
        ->capture_default_str();
}

void addRenderCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("render", "Render a song (or a MIDI file with a bank) into an audio file");
    // Shared, because the parser writes through references into this object and the stored
    // function reads it after this function has returned.
    auto c = std::make_shared<RenderCommand>();
    RenderOptions& o = c->options;
    cmd->add_option("INPUT", c->inputs,
                    "song image (default: the built-in song), or standard MIDI file and patch bank (left out or "
                    "\"gm\": the General MIDI starter bank)")
        ->expected(0, 2);
    addAudioOutputOptions(cmd, o);
    cmd->add_option("--rate", o.rate, "sample rate in Hz")
        ->transform(numberIn(kMinToolRate, kMaxSampleRate, true))
        ->capture_default_str();
    cmd->add_option("--from", o.from, "start position in milliseconds")->transform(numberIn(0, INT32_MAX, true));
    cmd->add_option("--seconds", o.seconds, "length to render (default: until the song has ended and faded)")
        ->transform(numberIn(0, 86400, false));
    cmd->add_option("--max-seconds", o.maxSeconds, "the longest an open-ended render may take")
        ->transform(numberIn(1, 86400, false))
        ->capture_default_str();
    cmd->add_option("--seed", o.seed, "seed of the LFOs' random waveform")
        ->transform(numberIn(0, UINT32_MAX, true))
        ->capture_default_str();
    cmd->add_option("--chunk", o.chunk, "frames per render call")
        ->transform(numberIn(1, 1 << 20, true))
        ->capture_default_str();
    auto* gain = cmd->add_option("--gain", c->gainDb, "gain in dB applied to every sample")
                     ->transform(numberIn(-120, 60, false));
    // Excluding --gain means that the peak is measured without a user gain, which the computed
    // gain would otherwise overwrite.
    cmd->add_option("--normalize", c->normalizeDb, "scale the render so that its peak is PEAK_DB dBFS")
        ->transform(numberIn(-120, 0, false))
        ->excludes(gain);
    // `run` is captured by reference and must still exist when parsing fires the callback; `c` is
    // copied into both lambdas, which keeps the options alive.
    cmd->callback([&run, c] { run = [c] { return runRender(*c); }; });
}
