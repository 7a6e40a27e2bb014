#pragma once
// Fixture songs and helpers shared by the tests.
#include <cstdint>
#include <string>
#include <vector>

#include "songs/song_builder.h"
#include "support/temp_files.h"

// The header of the worked examples: 128 ticks per quarter, 371519 us, 4/4,
// with 23 zero global parameter bytes and one all-zero patch.
SongData fixtureSongBase();

// The first two steps of the worked example song: nine channels with their
// programs at ticks 0 and 1, a centred bend and controllers 6 and 7 at tick 1,
// and channel 1's first note from tick 1 to tick 36. Ten patches.
SongData fixtureWorkedExample();

// A patch record without modulation entries, every parameter byte 0 and
// polyphony 8.
std::vector<uint8_t> fixturePatchRecord();

// Runs a command line through the shell; returns its exit status and
// captures its standard output and standard error.
struct CommandResult {
    int status;
    std::string out;
    std::string err;
};
CommandResult runCommand(const std::string& command);

// The program a file that `pack` wrote runs: a small program's unpacked
// bytes (through its loader's decoder), a fast program's file as it is.
std::vector<uint8_t> packedProgramBytes(const std::string& path);

// Single-quotes a word for the shell.
std::string shellQuote(const std::string& word);

// Records every block the player hands to the engine (its whole length, end
// byte included), with the number of frames delivered before it (relative to
// `start()`).
class BlockRecorder {
public:
    struct Block {
        bool positioning;  // received before start()
        uint64_t frame;
        uint32_t tick;
        std::vector<uint8_t> bytes;  // end byte included
    };
    BlockRecorder();
    ~BlockRecorder();
    void start();  // frames count from here
    std::vector<Block> blocks;

private:
    static void hook(void* self, const uint8_t* block);
    uint64_t base_ = 0;
    bool started_ = false;
};

// Hex bytes as "c0 00 fd".
std::string hexBytes(const std::vector<uint8_t>& bytes);

// Opens the song (kept alive by the caller) in the process-wide player at
// 44100 Hz with tick rate 1000 and a fixed seed.
bool openInPlayer(const std::vector<uint8_t>& image, int32_t sampleRate = 44100);

// A patch of one oscillator (mode, colour) on bypassed filters with an
// instant attack, full sustain and a short release; channel volume 100 and
// every effect off.
std::vector<uint8_t> fixtureTonePatch(uint8_t oscMode, uint8_t colour = 64);

// Global parameter bytes with every effect off and the high cut bypassed.
std::vector<uint8_t> fixtureQuietGlobals();

// One note of the tone patch on channel 1 from tick 0 to tick `length`.
SongData fixtureToneSong(uint8_t oscMode, uint8_t note, uint32_t length, uint8_t colour = 64);

// Reads a WAV file's interleaved float samples (libsndfile).
std::vector<float> readWav(const std::string& path, int* sampleRate = nullptr);

// The interleaved samples of `pianola-tool render --format float --rate rate`
// (seed 1) of a song image, for `seconds` (negative: until the song has ended
// and faded out). Empty on failure, with a test failure recorded.
std::vector<float> renderFloatSamples(const std::vector<uint8_t>& image, int32_t rate, double seconds,
                                      uint32_t chunk = 1024);

// The built-in song's image.
std::vector<uint8_t> builtInSongImage();

// Frequency of a periodic signal (one channel of interleaved stereo) from
// its rising zero crossings, interpolated linearly, between frames from..to.
double measureFrequency(const std::vector<float>& stereo, int sampleRate, size_t from, size_t to);

// Magnitude of the DFT of the left channel at frequency f over frames from..to.
double toneMagnitude(const std::vector<float>& stereo, int sampleRate, double f, size_t from, size_t to);
