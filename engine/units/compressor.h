#pragma once
// Compressor: peak or RMS detection (linked or separate), look-ahead and a
// ratio gain law; on every channel strip and on the master bus.
#include <cstdint>

constexpr int kCompRmsRing = 16384;

struct Compressor {
    int32_t mode;
    int32_t lastMode;
    float gainLeft, gainRight;
    float rmsRing[kCompRmsRing];
    // further fields are the unit's own
};

void compInit(Compressor& c);
void compSet(Compressor& c, const float* params);  // nine parameters
// Processes n interleaved stereo frames of buffer in place. scratch is the
// engine's voiceBuffer (2 * 280 floats), free while compressors run.
void compRender(Compressor& c, float* buffer, int n, float* scratch);
