#pragma once
// Handing the singer a new bank's texts while it sings.
#include "speech/speech.h"

// Replaces the speech synthesizer's text references with the first 64 of
// `texts` (a song index's table). When the text being sung is still the same
// text under the same number, the singer goes on where it is; otherwise it
// starts that number's new text from its beginning, or the new text 0 when
// the new bank has no such text or the old one had no text 0. Afterwards
// nothing refers to the old texts.
void speechAdoptTexts(SpeechSynth& s, const char* const* texts);
