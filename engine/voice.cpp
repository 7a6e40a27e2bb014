#include "engine/voice.h"

void voiceInit(SynthVoice&, uint32_t, uint32_t) {}
void voiceSet(SynthVoice&, const float*) {}
void voiceNoteStart(SynthVoice&, int32_t, int32_t) {}
void voiceRelease(SynthVoice& v) { v.gate = 0; }
void voiceTick(SynthVoice&) {}
void voiceRender(SynthVoice&, const VoiceBuffers&, int) {}
