/*
 * Helpers that tests share: they build songs and patch records in memory, run commands, open
 * images in the player, record the engine's MIDI blocks, and render songs to samples whose pitch
 * or level can be measured. The song builders stack: each starts from the base song and replaces
 * its patch map, and where needed its globals and notes. The MIDI hook and the seed source are set
 * on the engine itself, so they are state that tests in one process share.
 */
#include "support/fixtures.h"

#include <sys/wait.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/params.h"
#include "engine/patch.h"
#include "files/input_file.h"
#include "host/small/small_format.h"
#include "tools/lib/small_program.h"

SongData fixtureSongBase() {
    SongData song;
    song.timeDivision = 128;
    song.globals.push_back({0, 371519, 4, 4, 8});
    song.globalParams.assign(GlobalParamCount + 1, 0);  // and one unused byte, as the song has
    song.patchMap = patchMapBuild({fixturePatchRecord()});
    return song;
}

std::vector<uint8_t> fixturePatchRecord() {
    std::vector<uint8_t> r(kPatchHeaderBytes, 0);
    r[kPatchPolyphonyByte] = 8;
    return r;
}

SongData fixtureWorkedExample() {
    SongData song = fixtureSongBase();
    // Channels and programs are paired by index and both skip a number, so they differ after the
    // gap: channel 5 gets program 4, channel 10 program 9.
    const int channels[] = {0, 1, 2, 5, 6, 7, 8, 9, 10};
    const uint8_t programs[] = {0, 1, 2, 4, 5, 6, 7, 8, 9};
    const uint8_t volumes[] = {92, 100, 90, 80, 70, 60, 50, 40, 30};
    for (int i = 0; i < 9; ++i) {
        ChannelData& c = song.channels[channels[i]];
        c.programs = {{0, programs[i], 0}, {1, programs[i], 0}};
        c.bends = {{1, 0, 64}};
        c.controllers[5] = {{1, 12, 0}};
        c.controllers[6] = {{1, volumes[i], 0}};
        c.notes = {{200, 60, 90}, {210, 60, 0}};
    }
    // Replaces the notes the loop gave channel 1, so it has to come after the loop.
    song.channels[1].notes = {{1, 48, 100}, {36, 48, 0}};
    // The highest program number used above is 9, hence ten records.
    std::vector<std::vector<uint8_t>> patches(10, fixturePatchRecord());
    song.patchMap = patchMapBuild(patches);
    return song;
}

// Within single quotes the shell takes every character literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output comes through the pipe and standard error through a temporary file, so the two
// stay apart and only one stream has to be drained while the command runs. The status is -1 if the
// pipe could not be opened or the shell did not exit normally.
CommandResult runCommand(const std::string& command) {
    const std::string errPath = writeTempFile("stderr.txt", {});
    FILE* pipe = ::popen((command + " 2>" + shellQuote(errPath)).c_str(), "r");
    CommandResult result{-1, "", ""};
    if (!pipe) return result;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
    // Waits for the shell to end, so the error file is read after this.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    std::stringstream ss;
    ss << err.rdbuf();
    result.err = ss.str();
    return result;
}

#include "engine/engine.h"
#include "player/playback.h"
#include "player/player.h"

// The engine is handed a pointer to this object, so the recorder must stay at its address until
// the destructor clears the hook.
BlockRecorder::BlockRecorder() { engineSetMidiHook(hook, this); }
BlockRecorder::~BlockRecorder() { engineSetMidiHook(nullptr, nullptr); }
// Later blocks count their frames from here; blocks that came before are kept too, marked by the
// first field.
void BlockRecorder::start() {
    base_ = engineFramesDelivered();
    started_ = true;
}

// The hook receives a bare pointer, so the length is taken from the player; the bytes are copied
// into the record.
void BlockRecorder::hook(void* self, const uint8_t* block) {
    auto* r = static_cast<BlockRecorder*>(self);
    const Player& p = playerInstance();
    Block b{!r->started_, engineFramesDelivered() - r->base_, p.currentTime,
            std::vector<uint8_t>(block, block + p.blockLength)};
    r->blocks.push_back(std::move(b));
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

namespace {
// Has static lifetime because the seed source is given its address, which must outlast the call
// that opens the song.
SeedSequence gSeed{1};
}  // namespace

bool openInPlayer(const std::vector<uint8_t>& image, int32_t sampleRate) {
    // Rewinds the sequence before the player starts, so each opening draws the same seeds whatever
    // ran earlier.
    gSeed.state = 1;
    engineSetSeedSource(seedSequenceNext, &gSeed);
    playerInit(1000);
    return playerOpen(image.data(), sampleRate) == 1;
}

#include <sndfile.h>

#include <cmath>

// A plain held tone from oscillator 1 alone: the levels of the other two stay 0 from the initial
// fill. Parameters whose neutral value is 64 have to be set explicitly, since 0 would be an
// offset.
std::vector<uint8_t> fixtureTonePatch(uint8_t oscMode, uint8_t colour) {
    std::vector<uint8_t> r(kPatchHeaderBytes, 0);
    // Channel parameters follow the voice parameters in the record; the pointer holds because the
    // vector is not resized afterwards.
    uint8_t* channel = r.data() + kVoiceParams;
    r[VoicePanning] = 64;    // centre
    r[VoiceTranspose] = 64;  // none
    r[VoiceOsc1Mode] = oscMode;
    r[VoiceOsc1Transpose] = 64;
    r[VoiceOsc1Detune] = 64;
    r[VoiceOsc1Colour] = colour;
    r[VoiceOsc1Level] = 127;
    r[VoiceOsc2Transpose] = r[VoiceOsc2Detune] = 64;
    r[VoiceOsc3Transpose] = r[VoiceOsc3Detune] = 64;
    r[VoiceFilterBalance] = 64;
    r[VoiceDistInputGain] = 32;  // 1
    r[VoiceEnv1Attack] = 0;      // full level in one step
    r[VoiceEnv1Decay] = 0;       // to the sustain level at once
    r[VoiceEnv1SustainLevel] = 127;
    r[VoiceEnv1SustainTime] = 64;  // held
    r[VoiceEnv1Release] = 40;
    r[VoiceEnv1Amplify] = 127;
    channel[ChannelVolume] = 100;
    channel[ChannelChorusAmount] = 64;    // 64 is off (no wet signal)
    channel[ChannelChorusFeedback] = 64;  // 0
    r[kPatchPolyphonyByte] = 8;
    return r;
}

std::vector<uint8_t> fixtureQuietGlobals() {
    std::vector<uint8_t> g(GlobalParamCount + 1, 0);  // and one unused byte, as the song has
    g[GlobalDelayAmount] = 64;                        // off
    g[GlobalDelayFeedback] = 64;                      // and no feedback
    g[GlobalMasterHighCut] = 127;                     // bypassed
    return g;
}

SongData fixtureToneSong(uint8_t oscMode, uint8_t note, uint32_t length, uint8_t colour) {
    SongData s = fixtureSongBase();
    s.globalParams = fixtureQuietGlobals();
    s.patchMap = patchMapBuild({fixtureTonePatch(oscMode, colour)});
    s.channels[0].notes = {{0, note, 100}, {length, note, 0}};
    return s;
}

// Returns interleaved samples, or an empty vector with the rate left untouched if the file cannot
// be opened.
std::vector<float> readWav(const std::string& path, int* sampleRate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> data(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    if (sampleRate) *sampleRate = info.samplerate;
    return data;
}

// Works on the left channel by timing its rising zero crossings: n crossings span n - 1 periods,
// so 5 crossings over 400 frames at 44100 Hz give 441 Hz. Fewer than two give 0. The range must
// lie within the signal.
double measureFrequency(const std::vector<float>& stereo, int sampleRate, size_t from, size_t to) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const double a = stereo[2 * (i - 1)], b = stereo[2 * i];
        if (a < 0.0 && b >= 0.0) {
            // Linear interpolation between the two samples: -0.25 followed by 0.75 puts the
            // crossing a quarter of a frame after the first.
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * sampleRate / (last - first);
}

// Correlates the left channel with a cosine and a sine at f, so the phase does not matter. The
// factor 2 / length makes a sine of amplitude 0.5 read 0.5 when the range holds whole periods; the
// range must not be empty.
double toneMagnitude(const std::vector<float>& stereo, int sampleRate, double f, size_t from, size_t to) {
    double re = 0, im = 0;
    const double w = 2.0 * M_PI * f / sampleRate;
    for (size_t i = from; i < to; ++i) {
        re += stereo[2 * i] * std::cos(w * static_cast<double>(i));
        im += stereo[2 * i] * std::sin(w * static_cast<double>(i));
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(to - from);
}

#include <gtest/gtest.h>

#include "host/embedded_song.h"
#include "tools/lib/render.h"

// Goes through the real render to a float file and back, with a fixed seed so that runs can be
// compared. A failed check is reported but does not stop the function.
std::vector<float> renderFloatSamples(const std::vector<uint8_t>& image, int32_t rate, double seconds, uint32_t chunk) {
    LoadedSong song{image, "song"};
    RenderOptions o;
    o.out = writeTempFile("render-" + std::to_string(rate) + ".wav", {});
    o.rate = rate;
    o.seconds = seconds;
    o.format = "float";
    o.seed = 1;
    o.chunk = chunk;
    std::string error;
    EXPECT_TRUE(renderSongToFile(song, o, error)) << error;
    int fileRate = 0;
    auto samples = readWav(o.out, &fileRate);
    EXPECT_EQ(fileRate, rate);
    std::filesystem::remove(o.out);
    return samples;
}

std::vector<uint8_t> builtInSongImage() {
    return std::vector<uint8_t>(embeddedSongData(), embeddedSongData() + embeddedSongSize());
}

std::vector<uint8_t> packedProgramBytes(const std::string& path) {
    std::vector<uint8_t> file, program;
    std::string error;
    EXPECT_TRUE(inputRead(path, kSongImageInput, file, error)) << error;
    // A file without the mark at its end is returned as it is, so callers can pass packed and
    // plain programs alike.
    if (file.size() < kSmallTrailer ||
        !std::equal(kSmallMark, kSmallMark + kSmallMarkSize, file.end() - kSmallMarkSize))
        return file;
    EXPECT_TRUE(smallProgramUnpack(file, program, error)) << path << ": " << error;
    return program;
}
