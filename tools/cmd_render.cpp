// pianola-tool render: renders a song through the player into an audio file.
#include "engine/engine.h"
#include "tools/commands.h"
#include "tools/lib/playback.h"
#include "tools/lib/render.h"
#include "tools/options.h"

namespace {

struct RenderCommand {
    std::string song;
    RenderOptions options;
};

}  // namespace

void addAudioOutputOptions(CLI::App* cmd, RenderOptions& o) {
    cmd->add_option("-o,--output", o.out, "output audio file: .wav, .flac or .ogg, or - for standard output (WAV)")
        ->required();
    cmd->add_option("--format", o.format, "sample format")->check(CLI::IsMember({"pcm16", "float"}))->capture_default_str();
}

void addRenderCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("render", "Render a song through the player into an audio file");
    auto c = std::make_shared<RenderCommand>();
    RenderOptions& o = c->options;
    cmd->add_option("SONG", c->song, "song image (default: the built-in song)");
    addAudioOutputOptions(cmd, o);
    cmd->add_option("--rate", o.rate, "sample rate in Hz")->transform(numberIn(kMinToolRate, kMaxSampleRate, true))
        ->capture_default_str();
    cmd->add_option("--from", o.from, "start position in milliseconds")->transform(numberIn(0, INT32_MAX, true));
    cmd->add_option("--seconds", o.seconds, "length to render (default: until the song has ended and faded)")
        ->transform(numberIn(0, 86400, false));
    cmd->add_option("--max-seconds", o.maxSeconds, "the longest an open-ended render may take")
        ->transform(numberIn(1, 86400, false))->capture_default_str();
    cmd->add_option("--seed", o.seed, "seed of the LFOs' random waveform")->transform(numberIn(0, UINT32_MAX, true))
        ->capture_default_str();
    cmd->add_option("--chunk", o.chunk, "frames per render call")->transform(numberIn(1, 1 << 20, true))
        ->capture_default_str();
    cmd->callback([&run, c] {
        run = [c] {
            LoadedSong song;
            std::string error;
            if (!songLoad(c->song, song, error) || !renderSongToFile(song, c->options, error)) return toolError(error);
            return 0;
        };
    });
}
