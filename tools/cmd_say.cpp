// pianola-tool say: sings a phoneme text on channel 16 with a built-in buzzy
// patch, so that a text can be heard before it goes into a song.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/params.h"
#include "engine/patch.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/song_image.h"
#include "songs/song_builder.h"
#include "speech/speech.h"
#include "tools/commands.h"
#include "tools/lib/render.h"
#include "tools/options.h"

namespace {

struct SayOptions {
    std::string text;
    int note = 60;
    double seconds = -1.0;  // < 0: until the text has been sung
    RenderOptions render;
};

// What follows the text's end: the release of the last note.
constexpr double kSayTailSeconds = 0.5;

// Two saws a few cents apart, unfiltered: a bright, even excitation for the
// formant filters, with an instant attack and a short release.
std::vector<uint8_t> buzzPatch() {
    std::vector<uint8_t> r(kPatchHeaderBytes, 0);
    r[VoicePanning] = 64;
    r[VoiceTranspose] = 64;
    r[VoiceOsc1Mode] = OscTriSaw;  // colour 0: a saw
    r[VoiceOsc1Transpose] = 64;
    r[VoiceOsc1Detune] = 64;
    r[VoiceOsc1Level] = 100;
    r[VoiceOsc2Mode] = OscTriSaw;
    r[VoiceOsc2Transpose] = 64;
    r[VoiceOsc2Detune] = 70;
    r[VoiceOsc2Level] = 80;
    r[VoiceOsc3Transpose] = 64;
    r[VoiceOsc3Detune] = 64;
    r[VoiceFilterBalance] = 64;
    r[VoiceDistInputGain] = 32;
    r[VoiceEnv1SustainLevel] = 127;
    r[VoiceEnv1SustainTime] = 64;
    r[VoiceEnv1Release] = 30;
    r[VoiceEnv1Amplify] = 127;
    r[kVoiceParams + ChannelVolume] = 110;
    r[kVoiceParams + ChannelChorusAmount] = 64;  // no chorus
    r[kVoiceParams + ChannelChorusFeedback] = 64;
    r[kPatchPolyphonyByte] = 4;
    return r;
}

// Quarter notes of 0.5 s (128 ticks at 500000 us), each held until just
// before the next, so every "!" and "_" wait lasts about half a second; the
// notes end at tick `end`.
LoadedSong saySong(const SayOptions& o, const std::string& text, uint64_t end) {
    SongData s;
    s.timeDivision = 128;
    s.globals.push_back({0, 500000, 4, 4, 8});
    s.globalParams.assign(GlobalParamCount, 0);
    s.globalParams[GlobalDelayAmount] = 64;     // global delay off
    s.globalParams[GlobalMasterHighCut] = 127;  // high cut bypassed
    s.patchMap = patchMapBuild({buzzPatch()});
    s.texts = {text};
    ChannelData& voice = s.channels[15];
    const uint8_t key = static_cast<uint8_t>(o.note);
    for (uint64_t t = 0; t < end; t += 128) {
        voice.notes.push_back({static_cast<uint32_t>(t), key, 100});
        voice.notes.push_back({static_cast<uint32_t>(std::min(t + 120, end)), key, 0});
    }
    return {songBuild(s), "say song"};
}

// The tick at which the text has been sung once: the song is played with a
// pause mark after the text until the sequencing reaches that mark (which
// changes nothing before it); false when that takes longer than `limit`
// seconds.
bool sungTick(const SayOptions& o, double limit, uint64_t& tick, std::string& error) {
    const LoadedSong song = saySong(o, o.text + ".", static_cast<uint64_t>(std::ceil(limit * 256.0)));
    SeedSequence seq{o.render.seed};
    if (!playbackOpen(song, o.render.rate, 1000, &seq, error)) return false;
    playerPlay(0);
    const SpeechSynth* speech = engineGetSpeechState(&playerInstance().engine);
    const char* mark = speech->textStart + o.text.size();
    std::vector<float> buffer(2 * 128);
    const auto rate = static_cast<uint64_t>(o.render.rate);
    for (uint64_t frames = 128; frames <= static_cast<uint64_t>(limit * o.render.rate); frames += 128) {
        playerRender(buffer.data(), 128, 0);
        if (speech->textPos > mark) {
            tick = (frames * 256 + rate - 1) / rate;
            return true;
        }
    }
    error = "the text takes longer than " + numberText(limit) +
            " s to sing: give --seconds for a fixed length, or --max-seconds";
    return false;
}

int runSay(const SayOptions& o) {
    // The text block holds the count, one offset and the zero-ended text.
    if (o.text.empty() || o.text.size() + 10 >= kSpeechTextsLimit) {
        return toolError("the text must hold 1 to " + std::to_string(kSpeechTextsLimit - 11) + " characters");
    }
    if (o.text.find('\0') != std::string::npos) return toolError("the text holds a zero byte");
    RenderOptions r = o.render;
    std::string error;
    uint64_t end = 0;
    if (o.seconds >= 0.0) {
        r.seconds = o.seconds;
        end = static_cast<uint64_t>(std::ceil(o.seconds * 256.0)) + 128;
    } else {
        if (!sungTick(o, o.render.maxSeconds, end, error)) return toolError(error);
        r.seconds = static_cast<double>(end) / 256.0 + kSayTailSeconds;
    }
    if (!renderSongToFile(saySong(o, o.text, end), r, error)) return toolError(error);
    return 0;
}

}  // namespace

void addSayCommand(CLI::App& app, Command& run) {
    auto* cmd = app.add_subcommand("say", "Sing a phoneme text on channel 16 into an audio file");
    auto o = std::make_shared<SayOptions>();
    cmd->add_option("TEXT", o->text,
                    "phoneme text, for example \"hheh3l5ow\" (hello); \"!\" waits for the next note, \"_\" for its end")
        ->required();
    addAudioOutputOptions(cmd, o->render);
    cmd->add_option("--note", o->note, "MIDI note of the excitation")
        ->transform(numberIn(0, 127, true))
        ->capture_default_str();
    cmd->add_option("--seconds", o->seconds, "length of the render (default: until the text has been sung)")
        ->transform(numberIn(0.1, 600, false));
    cmd->add_option("--max-seconds", o->render.maxSeconds, "the longest the text may take to sing")
        ->transform(numberIn(1, 86400, false))
        ->capture_default_str();
    cmd->callback([&run, o] { run = [o] { return runSay(*o); }; });
}
