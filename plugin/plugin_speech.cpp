#include "plugin/plugin_speech.h"

#include <cstring>

void speechAdoptTexts(SpeechSynth& s, const char* const* texts) {
    if (s.textStart == nullptr) {
        speechSetTextTable(s, texts);  // the old bank had no text 0: start the new one's
        return;
    }
    int current = -1;
    for (int i = 0; i < kSpeechTexts && current < 0; ++i) {
        if (s.textStart == s.texts[i]) current = i;
    }
    if (current < 0) {
        // The empty text of a missing selection is being sung: nothing
        // points into the old bank.
        for (int i = 0; i < kSpeechTexts; ++i) s.texts[i] = texts[i];
        return;
    }
    const char* now = texts[current];
    if (now == nullptr) {
        speechSetTextTable(s, texts);
        return;
    }
    const bool same = std::strcmp(now, s.textStart) == 0;
    const auto offset = s.textPos != nullptr ? s.textPos - s.textStart : 0;
    for (int i = 0; i < kSpeechTexts; ++i) s.texts[i] = texts[i];
    s.textStart = now;
    if (s.textPos != nullptr) s.textPos = same ? now + offset : now;
}
