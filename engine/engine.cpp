#include "engine/engine.h"

#include <cstring>

void engineInit(SynthEngine* e, const uint8_t* patchMap, uint32_t patchMapSize, int32_t sampleRate) {
    std::memset(e, 0, sizeof *e);
    e->patchMap = patchMap;
    e->patchMapSize = patchMapSize;
    e->sampleRate = sampleRate;
}
void engineRender(SynthEngine*, float* out, uint32_t count, float* right, int32_t add) {
    if (add) return;
    if (right) { std::memset(out, 0, count * 4); std::memset(right, 0, count * 4); }
    else std::memset(out, 0, count * 8);
}
void engineProcessMidi(SynthEngine*, const uint8_t*) {}
void engineSetGlobals(SynthEngine*, const uint8_t*) {}
void engineSetMeterMode(SynthEngine* e, int32_t mode) { e->meterMode = mode; }
void engineGetChannelLevel(const SynthEngine* e, int ch, float* l, float* r) { *l = e->channelLevel[ch][0]; *r = e->channelLevel[ch][1]; }
void engineGetMasterLevel(const SynthEngine* e, float* l, float* r) { *l = e->masterLevel[0]; *r = e->masterLevel[1]; }
void engineGetVoiceCounts(const SynthEngine*, int32_t counts[17]) { std::memset(counts, 0, 17 * 4); }
void engineGetPrograms(const SynthEngine* e, int32_t programs[16]) { for (int i = 0; i < 16; ++i) programs[i] = e->midi[i].program; }
uint32_t engineGetStateSize() { return sizeof(SynthEngine); }
int32_t engineGetFrameSize(const SynthEngine*) { return gRate.frameSize; }
SpeechSynth* engineGetSpeechState(SynthEngine* e) { return &e->speech; }
void speechSetTexts(SynthEngine* e, const char* const* t) { speechSetTextTable(e->speech, t); }
void engineSetSeedSource(EngineSeedSource, void*) {}
void engineSetMidiHook(EngineMidiHook, void*) {}
