#include "engine/patch.h"

#include <cstring>

#include "engine/bytes.h"
#include "engine/engine.h"

namespace {

// Value of modulation source s for voice v on channel ch, 0..128 scale.
float modSource(const SynthEngine* e, int v, int ch, uint8_t s) {
    const SynthVoice& voice = e->voices[v];
    if (s >= ModController1 && s <= ModController7) {
        return static_cast<float>(e->midi[ch].controller[s - ModController1]);
    }
    switch (s) {
    case ModVelocity: return voice.velocity;
    case ModEnv1: return voice.env[0].out;
    case ModEnv2: return voice.env[1].out;
    case ModLfo1: return voice.lfo[0].out;
    case ModLfo2: return voice.lfo[1].out;
    default: return static_cast<float>(2 * (voice.note - 48));  // key: 0 at note 48
    }
}

// Adds the entries whose destination lies in [first, first + count) to the
// block, clamping after each entry: negatives (and -0, and NaN) to 0, above
// 128 to 128. Entries apply in record order, so two on one slot interact
// through the clamp.
void applyMatrix(const SynthEngine* e, const uint8_t* record, int v, int ch, float* block, int first, int count) {
    const int entries = record[kPatchModCountByte];
    const uint8_t* m = record + kPatchHeaderBytes;
    for (int i = 0; i < entries; ++i, m += 3) {
        const int d = m[2] - first;
        if (d < 0 || d >= count) continue;
        const float amount = static_cast<float>(m[1] - 64) / 64.0f;
        float x = block[d] + modSource(e, v, ch, m[0]) * amount;
        if (!(x > 0.0f)) x = 0.0f;
        if (x > 128.0f) x = 128.0f;
        block[d] = x;
    }
}

}  // namespace

const uint8_t* patchRecord(const SynthEngine* e, uint32_t program) {
    const uint32_t size = e->patchMapSize;
    if (e->patchMap == nullptr || size < 4) return nullptr;
    const uint32_t tableBytes = readLe32(e->patchMap);  // the first record follows the table
    if (static_cast<uint64_t>(program) * 4 + 4 > tableBytes || tableBytes > size) return nullptr;
    const uint32_t offset = readLe32(e->patchMap + 4 * program);
    if (static_cast<uint64_t>(offset) + kPatchHeaderBytes > size) return nullptr;
    const uint8_t* record = e->patchMap + offset;
    if (static_cast<uint64_t>(offset) + kPatchHeaderBytes + 3ull * record[kPatchModCountByte] > size) return nullptr;
    return record;
}

// The units' set functions are pure: what they store depends only on the
// block (and, for the voice, on its note and the sample rate, fixed since
// engineInit). A block that is bit for bit the one last set, for the same
// note, would store the same values again, so the set is skipped; most
// frames change nothing but the modulated slots, and silent channels change
// nothing at all. Otherwise only the units whose slots changed are set.
void patchVoiceUpdate(SynthEngine* e, int v) {
    const int ch = e->voiceChannel[v];
    if (ch < 0) return;
    float block[kVoiceParams];
    const uint8_t* record = patchRecord(e, e->midi[ch].program);
    if (record == nullptr) {
        for (int k = 0; k < kVoiceParams; ++k) block[k] = 0.0f;
    } else {
        for (int k = 0; k < kVoiceParams; ++k) block[k] = static_cast<float>(record[k]);
        applyMatrix(e, record, v, ch, block, 0, kVoiceParams);
    }
    SynthVoice& voice = e->voices[v];
    const bool sameNote = e->voiceParamsSet[v] && e->voiceParamsNote[v] == voice.note;
    if (sameNote && std::memcmp(block, e->voiceParams[v], sizeof block) == 0) return;
    voiceUpdate(voice, block, sameNote ? e->voiceParams[v] : nullptr);
    std::memcpy(e->voiceParams[v], block, sizeof block);
    e->voiceParamsSet[v] = 1;
    e->voiceParamsNote[v] = voice.note;
}

void patchChannelUpdate(SynthEngine* e, int ch) {
    float block[kChannelParams];
    const uint8_t* record = patchRecord(e, e->midi[ch].program);
    if (record == nullptr) {
        // No patch: a silent strip (volume and every send at 0).
        for (int k = 0; k < kChannelParams; ++k) block[k] = 0.0f;
    } else {
        for (int k = 0; k < kChannelParams; ++k) block[k] = static_cast<float>(record[kVoiceParams + k]);
        applyMatrix(e, record, e->channelLastVoice[ch], ch, block, kVoiceParams, kChannelParams);
    }
    if (e->channelParamsSet[ch] && std::memcmp(block, e->channelParams[ch], sizeof block) == 0) return;
    std::memcpy(e->channelParams[ch], block, sizeof block);
    e->channelParamsSet[ch] = 1;
    channelSet(e->channels[ch], block);
}
