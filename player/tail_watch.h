#pragma once
// Where a render of a song that plays on to its end stops: 2 seconds after
// the last audible frame following the song's end, at most 60 seconds after
// the end. The tool's render and the browser's WAV files and finished state
// stop there, so they all give the same length.
#include <cstdint>

// -90 dBFS: below this magnitude a sample counts as silent.
constexpr float kTailSilence = 3.1622776e-5f;
constexpr double kTailQuietSeconds = 2.0;
constexpr double kTailLimitSeconds = 60.0;

// Works frame by frame, which keeps the length independent of the chunk
// size. The song's end is the frame of its last scheduler step, which the
// engine's MIDI hook records.
struct TailWatch {
    uint64_t base = 0;       // frames delivered before the render's first frame
    uint64_t lastBlock = 0;  // frame of the latest block (relative)
    uint64_t lastLoud = 0;   // one past the latest audible frame at or after the end
    bool ended = false;
    uint64_t quiet = 0, limit = 0;
};

// Readies the watch for a render at `sampleRate` and installs its MIDI hook
// (engineSetMidiHook(nullptr, nullptr) removes it). Call it before
// playerPlay, and tailWatchBegin after it.
void tailWatchInstall(TailWatch& w, int32_t sampleRate);
void tailWatchBegin(TailWatch& w);

// Scans the rendered chunk [start, start + n) (frames since the render's
// first); returns the frame to stop at, or UINT64_MAX to go on.
uint64_t tailWatchScan(TailWatch& w, const float* stereo, uint64_t start, uint32_t n);
