#include "engine/midi.h"

#include "engine/engine.h"
#include "engine/patch.h"

namespace {

constexpr uint8_t kEndByte = 0xFD;

// Oldest (smallest stamp) voice matching `want`; -1 when none does.
template <typename Pred>
int oldestVoice(const SynthEngine* e, Pred want) {
    int best = -1;
    for (int v = 0; v < kVoices; ++v) {
        if (want(v) && (best < 0 || e->voiceStamp[v] < e->voiceStamp[best])) best = v;
    }
    return best;
}

void noteOff(SynthEngine* e, int ch, int note) {
    if (ch == 15) speechNoteEnd(e->speech);
    for (int v = 0; v < kVoices; ++v) {
        SynthVoice& voice = e->voices[v];
        if (e->voiceChannel[v] == ch && voice.note == note && voice.gate) {
            voiceRelease(voice);
            return;
        }
    }
}

void noteOn(SynthEngine* e, int ch, int note, int velocity) {
    if (ch == 15) speechNoteStart(e->speech);
    const uint8_t* record = patchRecord(e, e->midi[ch].program);
    if (record == nullptr) return;  // no patch for this program: the note is not played
    // A polyphony of 0 would leave no voice the limit allows; it plays as 1.
    int polyphony = record[kPatchPolyphonyByte];
    if (polyphony == 0) polyphony = 1;
    const int v = midiChooseVoice(e, ch, polyphony);
    if (v < 0) return;  // no voice the limit allows: the note is not played
    e->voiceChannel[v] = ch;
    e->channelLastVoice[ch] = v;
    e->voiceStamp[v] = e->noteCounter++;
    patchVoiceUpdate(e, v);
    voiceNoteStart(e->voices[v], note, velocity);
}

void programChange(SynthEngine* e, int ch, uint8_t data) {
    midiSetPatch(e, ch, data & 0x7F);
    for (int k = 0; k < 6; ++k) e->midi[ch].controller[k] = 0;  // controller 7 keeps its value
}

void controller(SynthEngine* e, int ch, uint8_t number, uint8_t value) {
    if (number >= 1 && number <= 7) {
        e->midi[ch].controller[number - 1] = value;
        if (ch == 15) speechController(e->speech, number, value);
    } else if (number == 120) {
        // All sound off: the channel's voices stop and are free at once.
        for (int v = 0; v < kVoices; ++v) {
            if (e->voiceChannel[v] != ch) continue;
            voiceInitSeeded(e->voices[v]);
            e->voiceChannel[v] = -1;
        }
    } else if (number >= 123 && number <= 127) {
        // All notes off: the channel's voices go into release.
        if (ch == 15) speechNoteEnd(e->speech);
        for (int v = 0; v < kVoices; ++v) {
            if (e->voiceChannel[v] == ch) voiceRelease(e->voices[v]);
        }
    }
}

}  // namespace

void midiSetPatch(SynthEngine* e, int ch, uint8_t index) {
    ChannelMidiState& m = e->midi[ch];
    if (index == m.program) return;
    m.program = index;
    for (int v = 0; v < kVoices; ++v) {
        if (e->voiceChannel[v] == ch) e->voiceChannel[v] = -1;
    }
}

namespace {

// Data bytes of a channel message for each high nibble 0x8..0xE.
int dataBytes(uint32_t status) {
    switch (status >> 4) {
    case 0xC:
    case 0xD: return 1;
    default: return 2;
    }
}

}  // namespace

int midiChooseVoice(const SynthEngine* e, int ch, int polyphony) {
    int count = 0;
    for (int v = 0; v < kVoices; ++v) count += e->voiceChannel[v] == ch;
    const auto released = [e](int v) { return e->voices[v].gate == 0; };
    if (count < polyphony) {
        for (int v = 0; v < kVoices; ++v) {
            if (e->voiceChannel[v] == -1) return v;
        }
        const int v = oldestVoice(e, released);
        return v >= 0 ? v : oldestVoice(e, [](int) { return true; });
    }
    const int v = oldestVoice(e, [&](int w) { return e->voiceChannel[w] == ch && released(w); });
    return v >= 0 ? v : oldestVoice(e, [&](int w) { return e->voiceChannel[w] == ch; });
}

void midiProcessBlock(SynthEngine* e, const uint8_t* p) {
    for (;;) {
        bool fresh = false;
        if (*p & 0x80) {
            if (*p == kEndByte) return;
            e->runningStatus = *p++;
            fresh = true;
        }
        const uint32_t status = static_cast<uint32_t>(e->runningStatus);
        if (status < 0x80) return;  // data with no status: the block ends
        if (status >= 0xF0) {
            if (status == 0xFF && fresh) {
                engineInit(e, e->patchMap, e->patchMapSize, e->sampleRate);
            } else if (!fresh) {
                ++p;  // a data byte after a system status means nothing: skip it
            }
            continue;
        }
        // Data bytes are taken as they come, except that the end byte always
        // ends the block, so a message cut short never reads past it.
        uint8_t data[2] = {0, 0};
        const int need = dataBytes(status);
        for (int i = 0; i < need; ++i) {
            if (*p == kEndByte) return;
            data[i] = *p++;
        }
        const int ch = static_cast<int>(status & 0x0F);
        switch (status >> 4) {
        case 0x8: noteOff(e, ch, data[0]); break;
        case 0x9:
            if (data[1] == 0) noteOff(e, ch, data[0]);
            else noteOn(e, ch, data[0], data[1]);
            break;
        case 0xB: controller(e, ch, data[0], data[1]); break;
        case 0xC: programChange(e, ch, data[0]); break;
        default: break;  // key pressure, channel pressure, pitch bend: no effect
        }
    }
}
