// libFuzzer target for the speech text parser and sequencer. Built by
// `cmake -DPIANOLA_FUZZ=ON` with clang (see scripts/fuzz.sh).
//
// The input's first byte steers the notes and controllers on channel 16,
// the rest is the text. Over a few thousand ticks the sequencer must never
// read outside the text (the sanitizers watch every read) and its position
// must stay inside the text or at its end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "speech/speech.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t steer = data[0];
    // The text as the player hands it on: cut at the first zero byte, in a
    // block of its own so that a read past its end is caught.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(std::min(text.size(), text.find('\0')));
    std::vector<char> block(text.begin(), text.end());
    block.push_back('\0');
    static SpeechSynth s;
    speechInit(s, 44100);
    speechReset(s);
    const char* texts[kSpeechTexts] = {block.data()};
    speechSetTextTable(s, texts);
    const int period = 1 + (steer & 0x1F);                        // ticks between note events
    if (steer & 0x40) speechController(s, 4, 63 + (steer >> 5));  // a speed of its own
    for (int tick = 0; tick < 4000; ++tick) {
        if (tick % period == 0) (tick / period) % 2 == 0 ? speechNoteStart(s) : speechNoteEnd(s);
        speechTick(s);
        if (s.textPos != nullptr && (s.textPos < s.textStart || s.textPos > block.data() + block.size() - 1))
            std::abort();
    }
    return 0;
}
