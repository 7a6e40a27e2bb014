// pianola-tool say: sings a phoneme text on channel 16 with a built-in buzzy
// patch, so that a text can be heard before it goes into a song.
#include "player/song_image.h"
#include "tools/commands.h"
#include "tools/lib/render.h"
#include "tools/lib/song_builder.h"

namespace {

struct SayOptions {
    std::string text;
    int note = 60;
    double seconds = 4.0;
    RenderOptions render;
};

// Two saws a few cents apart, unfiltered: a bright, even excitation for the
// formant filters, with an instant attack and a short release.
std::vector<uint8_t> buzzPatch() {
    std::vector<uint8_t> r(90, 0);
    r[0] = 64;
    r[1] = 64;
    r[2] = 1; r[4] = 64; r[5] = 64; r[6] = 0; r[7] = 100;    // saw
    r[8] = 1; r[10] = 64; r[11] = 70; r[12] = 0; r[13] = 80; // saw, detuned
    r[16] = 64; r[17] = 64;
    r[27] = 64;
    r[29] = 32;
    r[32] = 0; r[33] = 0; r[34] = 127; r[35] = 64; r[36] = 30; r[37] = 127;
    r[59] = 110;             // channel volume
    r[72] = 64; r[73] = 64;  // no chorus
    r[88] = 4;
    return r;
}

// Quarter notes of 0.5 s (128 ticks at 500000 us), each held until just
// before the next, so every "!" and "_" wait lasts about half a second.
LoadedSong saySong(const SayOptions& o) {
    SongData s;
    s.timeDivision = 128;
    s.globals.push_back({0, 500000, 4, 4, 8});
    s.globalParams.assign(23, 0);
    s.globalParams[4] = 64;    // global delay off
    s.globalParams[12] = 127;  // high cut bypassed
    s.patchMap = patchMapBuild({buzzPatch()});
    s.texts = {o.text};
    ChannelData& voice = s.channels[15];
    const uint32_t quarters = static_cast<uint32_t>(o.seconds * 2.0) + 1;
    const uint8_t key = static_cast<uint8_t>(o.note);
    for (uint32_t q = 0; q < quarters; ++q) {
        voice.notes.push_back({q * 128, key, 100});
        voice.notes.push_back({q * 128 + 120, key, 0});
    }
    return {songBuild(s), "say song"};
}

int runSay(const SayOptions& o) {
    // The text block holds the count, one offset and the zero-ended text.
    if (o.text.empty() || o.text.size() + 9 >= kSpeechTextsLimit) {
        return toolError("the text must hold 1 to " + std::to_string(kSpeechTextsLimit - 10) + " characters");
    }
    if (o.text.find('\0') != std::string::npos) return toolError("the text holds a zero byte");
    RenderOptions r = o.render;
    r.seconds = o.seconds;
    std::string error;
    if (!renderSongToWav(saySong(o), r, error)) return toolError(error);
    return 0;
}

}  // namespace

void addSayCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("say", "Sing a phoneme text on channel 16 into a WAV file");
    auto o = std::make_shared<SayOptions>();
    cmd->add_option("TEXT", o->text, "phoneme text, for example \"hh eh l ow\"")->required();
    cmd->add_option("-o,--output", o->render.out, "output WAV file")->required();
    cmd->add_option("--note", o->note, "MIDI note of the excitation")->check(CLI::Range(0, 127))->capture_default_str();
    cmd->add_option("--seconds", o->seconds, "length of the render")->check(CLI::Range(0.1, 600.0))->capture_default_str();
    cmd->add_option("--format", o->render.format, "sample format")->check(CLI::IsMember({"pcm16", "float"}))->capture_default_str();
    cmd->callback([&run, o] { run = [o] { return runSay(*o); }; });
}
