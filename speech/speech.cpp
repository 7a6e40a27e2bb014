#include "speech/speech.h"

#include <cmath>

#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"
#include "speech/phonemes.h"

namespace {

const char* textOrEmpty(const char* text) { return text ? text : ""; }

// a * b and a + b with 32-bit wrap-around: a text can spell a multiplier of
// any size, and the step counts derived from it stay defined.
int32_t wrappingProduct(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t wrappingSum(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool isWaitMark(char c) { return c == '!' || c == '_'; }

// Reads the next item at textPos. Returns false for a wait mark, which ends
// the tick; otherwise phoneme, multiplier and frameSlot describe the item.
bool fetchItem(SpeechSynth& s) {
    const char c = *s.textPos;
    if (isWaitMark(c)) {
        if (c == '!') s.waitNoteStart = 1;
        else s.waitNoteEnd = 1;
        ++s.textPos;
        s.stepsLeft = 0;
        s.tickInStep = 0;
        return false;
    }
    if (c == 0) {
        // End of text: start over. The first step of what follows lasts one
        // tick, not speed ticks.
        s.textPos = s.textStart;
        s.multiplier = 1;
        s.tickInStep = 1;
        s.phoneme = kSpeechPause;
        s.frameSlot = 0;
        const char first = *s.textPos;
        if (first == 0 || isWaitMark(first)) return true;  // play one pause first
    }
    // Digits give the length multiplier; wrapping 32-bit arithmetic keeps an
    // absurdly long number defined.
    uint32_t number = 0;
    while (*s.textPos >= '0' && *s.textPos <= '9') {
        number = number * 10u + static_cast<uint32_t>(*s.textPos - '0');
        ++s.textPos;
    }
    s.multiplier = number == 0 ? 1 : static_cast<int32_t>(number);
    int length = 0;
    const int entry = speechMatchPhoneme(s.textPos, &length);
    if (entry >= 0) {
        s.phoneme = entry;
        s.textPos += length;
    } else {
        // Anything else is a one-character pause; at the end of the text the
        // position stays so that the next fetch starts the text over.
        s.phoneme = kSpeechPause;
        if (*s.textPos != 0) ++s.textPos;
    }
    s.frameSlot = 0;
    return true;
}

void loadFrame(SpeechSynth& s) {
    s.prevFrame = s.curFrame;
    s.curFrame = speechPhonemeFrame(s.phoneme, s.frameSlot);
    const int32_t steps = roundToInt(gSpeech.frames[s.curFrame][SpeechSteps]);
    const int32_t total = wrappingProduct(s.multiplier, steps);
    s.stepsLeft = total != 0 ? total : 1;  // frames of 0 steps last one step
    // With speed 0 this is 1/0 = +inf; the blend then gives t = 0 throughout.
    s.blendStep = 1.0f / static_cast<float>(wrappingProduct(s.stepsLeft, s.speed));
}

// Targets for the tick: the current frame moved toward the blend source by
// t = x^(rank of prevFrame / rank of curFrame), x being the fraction of the
// frame still to run. Ranks more than 8 apart switch to the new frame at once.
void blendTargets(SpeechSynth& s) {
    const int32_t remaining = wrappingSum(wrappingProduct(s.stepsLeft, s.speed), s.tickInStep);
    float x = static_cast<float>(remaining) * s.blendStep;
    const float rankPrev = gSpeech.frames[s.prevFrame][SpeechBlendRank];
    const float rankCur = gSpeech.frames[s.curFrame][SpeechBlendRank];
    const int source = std::fabs(rankPrev - rankCur) > 8.0f ? s.curFrame : s.prevFrame;
    float t = 0.0f;
    // x <= 0 (and NaN, from speed 0) means no blend. A speed raised in the
    // middle of a frame would push x past 1 and the targets beyond the
    // previous frame, where bandwidths turn negative and the resonators
    // unstable; x is held at 1.
    if (x > 0.0f) {
        if (x > 1.0f) x = 1.0f;
        t = PowXY(x, rankPrev / rankCur);
    }
    speechSetTargets(s, s.curFrame, source, t, s.target);
}

}  // namespace

void speechSetTextTable(SpeechSynth& s, const char* const* texts) {
    for (int i = 0; i < kSpeechTexts; ++i) s.texts[i] = texts ? texts[i] : nullptr;
    // A null text 0 stops the sequencing until controller 4 selects a text.
    s.textStart = s.textPos = s.texts[0];
}

void speechTick(SpeechSynth& s) {
    if (s.waitNoteEnd || s.waitNoteStart || !s.textPos) return;
    if (s.tickInStep <= 0) {
        s.tickInStep = s.speed;
        if (s.stepsLeft <= 0) {
            // The frame is over: next frame of the phoneme, or the next item.
            s.frameSlot += 1;
            if (speechPhonemeFrame(s.phoneme, s.frameSlot) < 0) {
                if (!fetchItem(s)) return;  // a wait mark: hold the last targets
            }
            loadFrame(s);
        }
        s.stepsLeft = wrappingSum(s.stepsLeft, -1);
    }
    s.tickInStep -= 1;
    blendTargets(s);
}

void speechNoteStart(SpeechSynth& s) { s.waitNoteStart = 0; }

void speechNoteEnd(SpeechSynth& s) { s.waitNoteEnd = 0; }

void speechController(SpeechSynth& s, int number, int value) {
    if (number == 4) {
        if (value >= 0 && value <= 62) {
            // The pause sounds at once; the new text starts at the next
            // frame boundary. Pending waits stay.
            speechRestart(s);
            s.textStart = s.textPos = textOrEmpty(s.texts[value]);
        } else if (value >= 63) {
            s.speed = value - 63;  // ticks per step, 0 to 64
        }
    } else if (number == 5) {
        // Formant scale 2^((v - 64) / 128): 0.7071 at 0, 1 at 64, 1.4066 at 127.
        s.formantScale = Pow2(static_cast<float>(value - 64) * kParamScale);
    }
}
