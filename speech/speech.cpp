#include "speech/speech.h"

void speechInit(SpeechSynth&, int32_t) {}
void speechReset(SpeechSynth&) {}
void speechSetTextTable(SpeechSynth& s, const char* const* texts) {
    for (int i = 0; i < kSpeechTexts; ++i) s.texts[i] = texts[i];
    s.textStart = s.textPos = s.texts[0];
}
void speechTick(SpeechSynth&) {}
void speechNoteStart(SpeechSynth&) {}
void speechNoteEnd(SpeechSynth&) {}
void speechController(SpeechSynth&, int, int) {}
void speechRender(SpeechSynth&, float*, int) {}
