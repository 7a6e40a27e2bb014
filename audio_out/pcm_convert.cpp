#include "audio_out/pcm_convert.h"

#include <algorithm>
#include <cstring>

#include "engine/math/fpmode.h"

void audioOutConvert(const float* in, uint8_t* out, uint32_t samples, float scale) {
    // Rounding to nearest, ties to even, whatever mode the caller runs in.
    FpModeGuard guard;
    for (uint32_t i = 0; i < samples; ++i) {
        // NaN and values beyond 32 bits convert to INT32_MIN and clip to -32600.
        // The product is formed exactly (double) and rounded once.
        int32_t v = roundToInt(static_cast<double>(in[i]) * static_cast<double>(scale));
        v = std::clamp(v, -kAudioClip, kAudioClip);
        const int16_t sample = static_cast<int16_t>(v);
        std::memcpy(out + 2 * i, &sample, sizeof(sample));
    }
}
