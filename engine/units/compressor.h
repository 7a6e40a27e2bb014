#pragma once
// Compressor: peak or RMS detection (linked or separate), look-ahead and a
// ratio gain law; on every channel strip and on the master bus.
#include <cstdint>

constexpr int kCompRmsRing = 16384;
constexpr int kCompRmsWindow = 8192;        // samples averaged by the RMS detectors
constexpr int kCompLookAheadFrames = 5700;  // look-ahead line, stereo frames

// Mode bits: CompOff set = bypass; otherwise CompRms selects the RMS detector
// (else peak) and CompSeparate gives each channel its own (else linked).
enum CompModeBits : int32_t {
    CompRms = 1,
    CompSeparate = 2,
    CompOff = 4,
};

struct Compressor {
    int32_t mode;
    int32_t lastMode;    // mode as of the last change; a change clears the detector
    float invThreshold;  // 1 / threshold
    float ratio;         // slope of the gain law, 0..1
    float outGain;       // output gain (times the threshold when auto gain is off)
    float attack;        // smoothing coefficient while the gain falls
    float release;       // smoothing coefficient while the gain rises or holds
    int32_t lookAhead;   // L: the look-ahead line uses slots 0..L
    int32_t delayIndex;
    float gainLeft, gainRight;
    float peakLeft, peakRight;
    int32_t ringIndex;  // 0..8191
    float sumLeft, sumRight;
    float lookAheadLine[2 * kCompLookAheadFrames];  // interleaved left, right
    // Squared samples: linked RMS uses the first 8192 floats as one ring,
    // separate RMS all 16384 as 8192 (left, right) pairs.
    float rmsRing[kCompRmsRing];
};

void compInit(Compressor& c);
// Clears the detectors and the look-ahead line; parameters and mode stay.
void compClear(Compressor& c);
// Parameter slots of the nine floats compSet reads (0..128 scale).
enum CompParam : int32_t {
    CompParamMode,
    CompParamStereoMode,
    CompParamAutoGain,
    CompParamLookAhead,
    CompParamThreshold,
    CompParamRatio,
    CompParamAttack,
    CompParamRelease,
    CompParamOutputGain,
    CompParamCount
};
void compSet(Compressor& c, const float* params);
// The same for the master compressor, whose parameters are loaded in the
// caller's extended precision: the threshold's inverse and the output gain
// are computed at double width and rounded once.
void compSetGlobal(Compressor& c, const float* params);
// Processes n interleaved stereo frames of buffer in place. scratch is the
// engine's voiceBuffer (2 * 280 floats), free while compressors run.
void compRender(Compressor& c, float* buffer, int n, float* scratch);
