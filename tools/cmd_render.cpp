// pianola-tool render: renders a song through the player into a WAV file.
#include "tools/commands.h"
#include "tools/lib/render.h"

namespace {

struct RenderCommand {
    std::string song;
    RenderOptions options;
};

}  // namespace

void addRenderCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("render", "Render a song through the player into a WAV file");
    auto c = std::make_shared<RenderCommand>();
    RenderOptions& o = c->options;
    cmd->add_option("SONG", c->song, "song image (default: the built-in song)");
    cmd->add_option("-o,--output", o.out, "output WAV file")->required();
    cmd->add_option("--rate", o.rate, "sample rate in Hz")->capture_default_str();
    cmd->add_option("--from", o.from, "start position in milliseconds")->check(CLI::NonNegativeNumber);
    cmd->add_option("--seconds", o.seconds, "length to render (default: until the song has ended and faded)")
        ->check(CLI::Range(0.0, 86400.0));
    cmd->add_option("--format", o.format, "sample format")->check(CLI::IsMember({"pcm16", "float"}))->capture_default_str();
    cmd->add_option("--seed", o.seed, "seed of the LFOs' random waveform")->capture_default_str();
    cmd->add_option("--chunk", o.chunk, "frames per render call")->check(CLI::Range(1u, 1u << 20))->capture_default_str();
    cmd->callback([&run, c] {
        run = [c] {
            LoadedSong song;
            std::string error;
            if (!songLoad(c->song, song, error) || !renderSongToWav(song, c->options, error)) return toolError(error);
            return 0;
        };
    });
}
