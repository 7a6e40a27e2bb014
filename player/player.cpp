#include "player/player.h"

#include <cstdlib>
#include <cstring>

#include "engine/bytes.h"

namespace {

Player gPlayer;


// Delta time of the event at the cursor: three planes of the list, stride n.
uint32_t cursorDelta(const ListCursor& c) {
    const uint8_t* p = c.position;
    return p[0] | static_cast<uint32_t>(p[c.count]) << 8 | static_cast<uint32_t>(p[2 * c.count]) << 16;
}

bool cursorPending(const ListCursor& c) { return c.index < c.count; }

void cursorReset(ListCursor& c, const ListRef& list, uint32_t& nextEventTime) {
    c.position = list.data;
    c.count = list.count;
    c.index = 0;
    c.lastValue[0] = c.lastValue[1] = 0;
    c.nextTime = 0;
    if (c.count != 0) {
        c.nextTime = cursorDelta(c);
        if (c.nextTime < nextEventTime) nextEventTime = c.nextTime;
    }
}

// Sums value plane `plane` of the current event into the running value.
uint8_t cursorValue(ListCursor& c, int plane, int slot) {
    c.lastValue[slot] = static_cast<uint8_t>(c.lastValue[slot] + c.position[plane * c.count]);
    return c.lastValue[slot];
}

void cursorAdvance(ListCursor& c, uint32_t now) {
    ++c.position;
    ++c.index;
    if (cursorPending(c)) c.nextTime = now + cursorDelta(c);
}

// Builds one step's block. A message is written only when it fits with the
// end byte; a list whose event does not fit keeps its time, so the step
// repeats at the same sample position and the block never overflows.
struct BlockWriter {
    uint8_t* data;
    uint32_t length = 0;
    uint32_t lastStatus = 0x100;  // none

    bool fits() const { return length + 3 + 1 <= kMidiBlockSize; }
    void status(uint32_t s) {
        if (s != lastStatus) {
            data[length++] = static_cast<uint8_t>(s);
            lastStatus = s;
        }
    }
    void byte(uint8_t b) { data[length++] = b; }
};

void noteEarliest(Player& p, const ListCursor& c) {
    if (cursorPending(c) && c.nextTime < p.nextEventTime) p.nextEventTime = c.nextTime;
}

bool due(const Player& p, const ListCursor& c) { return cursorPending(c) && c.nextTime == p.currentTime; }

void tickGlobals(Player& p) {
    const uint32_t g = p.song.globalEventCount;
    if (p.globalIndex >= g) return;
    if (p.nextGlobalTime == p.currentTime) {
        const uint8_t* events = p.song.globalEvents;
        const uint32_t tempo = readLe32(events + 3ull * g + 4ull * p.globalIndex);
        p.tempoFactor = static_cast<uint32_t>(p.sampleRate / 100) * tempo;
        ++p.globalIndex;
        if (p.globalIndex < g) {
            const uint32_t i = p.globalIndex;
            const uint32_t delta = events[i] | static_cast<uint32_t>(events[g + i]) << 8 |
                                   static_cast<uint32_t>(events[2 * g + i]) << 16;
            p.nextGlobalTime = p.currentTime + delta;
        }
    }
    if (p.globalIndex < g) p.nextEventTime = p.nextGlobalTime;
}

// A message with the two value bytes of a bend or note event, each summed
// from its own plane; the cursor moves to the next event.
void emitPair(Player& p, BlockWriter& w, ListCursor& c, uint32_t status) {
    w.status(status);
    w.byte(cursorValue(c, 3, 0));
    w.byte(cursorValue(c, 4, 1));
    cursorAdvance(c, p.currentTime);
}

void tickChannel(Player& p, BlockWriter& w, int ch) {
    ChannelPlayState& s = p.cursors[ch];
    if (due(p, s.programs) && w.fits()) {
        w.status(0xC0u + ch);
        w.byte(cursorValue(s.programs, 3, 0));
        cursorAdvance(s.programs, p.currentTime);
    }
    noteEarliest(p, s.programs);
    for (int k = 0; k < 7; ++k) {
        ListCursor& c = s.controllers[k];
        if (due(p, c) && w.fits()) {
            w.status(0xB0u + ch);
            w.byte(static_cast<uint8_t>(k + 1));
            w.byte(cursorValue(c, 3, 0));
            cursorAdvance(c, p.currentTime);
        }
        noteEarliest(p, c);
    }
    if (due(p, s.bends) && w.fits()) emitPair(p, w, s.bends, 0xE0u + ch);
    noteEarliest(p, s.bends);
    while (due(p, s.notes) && w.fits()) emitPair(p, w, s.notes, 0x90u + ch);
    noteEarliest(p, s.notes);
}

}  // namespace

Player& playerInstance() { return gPlayer; }

void playerReset() {
    Player& p = gPlayer;
    p.nextEventTime = 0xFFFFFFFFu;
    p.currentTime = 0;
    p.globalIndex = 0;
    if (p.song.globalEventCount != 0) {
        const uint8_t* e = p.song.globalEvents;
        const uint32_t g = p.song.globalEventCount;
        p.nextGlobalTime = e[0] | static_cast<uint32_t>(e[g]) << 8 | static_cast<uint32_t>(e[2 * g]) << 16;
        p.nextEventTime = p.nextGlobalTime;
    }
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelLists& lists = p.song.channels[ch];
        ChannelPlayState& s = p.cursors[ch];
        s = ChannelPlayState{};
        if (lists.notes.count == 0) continue;
        cursorReset(s.notes, lists.notes, p.nextEventTime);
        cursorReset(s.programs, lists.programs, p.nextEventTime);
        cursorReset(s.bends, lists.bends, p.nextEventTime);
        for (int k = 0; k < 7; ++k) cursorReset(s.controllers[k], lists.controllers[k], p.nextEventTime);
    }
    p.tempoFactor = static_cast<uint32_t>(p.sampleRate) * 5000u;
    p.spanRemainder = 0;
    if (p.sampleRate != 0) {
        engineInit(&p.engine, p.song.patchMap, p.song.patchMapSize, p.sampleRate);
        engineSetGlobals(&p.engine, p.song.globalParams);
        speechSetTexts(&p.engine, p.song.speechTextTable);
    }
}

void playerTick() {
    Player& p = gPlayer;
    if (p.playState.load(std::memory_order_acquire) != kPlayPlaying) return;
    p.currentTime = p.nextEventTime;
    p.nextEventTime = 0xFFFFFFFFu;
    tickGlobals(p);
    BlockWriter w{p.block};
    for (int ch = 0; ch < 16; ++ch) {
        if (p.song.channels[ch].notes.count != 0) tickChannel(p, w, ch);
    }
    w.byte(0xFD);
    p.blockLength = w.length;
    engineProcessMidi(&p.engine, p.block);
    if (p.nextEventTime == 0xFFFFFFFFu) p.playState.store(kPlayEnded, std::memory_order_release);
}

uint32_t playerSpan(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t* remainder) {
    if (d == 0) return 0;
    const uint64_t product = static_cast<uint64_t>(a - b) * c;
    const uint32_t q = static_cast<uint32_t>(product / d);
    const uint32_t r = static_cast<uint32_t>(product % d);
    const uint32_t sum = *remainder + r;
    const uint32_t carry = sum < r ? 1u : 0u;  // the 32-bit addition wrapped
    *remainder = sum;
    return q + carry;
}

uint32_t spanSamples(uint32_t ticks) {
    Player& p = gPlayer;
    return playerSpan(ticks, 0, p.tempoFactor, p.song.tickDivisor, &p.spanRemainder);
}

void playerInit(int32_t tickRate) {
    gPlayer.tickRate = tickRate;
    gPlayer.ready.store(0, std::memory_order_release);
}

int32_t playerOpen(const uint8_t* song, int32_t sampleRate) {
    Player& p = gPlayer;
    if (p.ready.load() == 1) playerClose();
    p.sampleRate = sampleRate;
    if (song == nullptr || !songRead(p.song, song)) return 0;
    playerReset();
    p.ready.store(1, std::memory_order_release);
    return 1;
}

void playerClose() {
    Player& p = gPlayer;
    if (p.ready.load() != 1) return;
    if (p.playState.load() != kPlayStopped) playerStop(0);
    p.ready.store(0, std::memory_order_release);
}

uint32_t playerStop(int32_t fadeTime) {
    Player& p = gPlayer;
    if (p.ready.load() == 0) return 0;
    const int64_t product = static_cast<int64_t>(fadeTime) * p.sampleRate;
    const uint32_t length = p.tickRate != 0 ? static_cast<uint32_t>(product / p.tickRate) : 0;
    if (fadeTime == 0 || length == 0) {
        // A fade that comes to no frames at all stops at once.
        p.playState.store(kPlayStopped, std::memory_order_release);
        return 0;
    }
    // The step is the current gain spread over L frames, computed at double
    // width and rounded once.
    p.fadeStep.store(static_cast<float>(static_cast<double>(p.fadeGain.load()) / static_cast<double>(length)),
                     std::memory_order_release);
    return length;
}

void playerPlay(int32_t startTime) {
    Player& p = gPlayer;
    if (p.ready.load() == 0 || p.sampleRate == 0) return;
    playerStop(0);
    playerReset();
    p.ready.store(0, std::memory_order_release);
    const int64_t product = static_cast<int64_t>(startTime) * p.sampleRate;
    const uint32_t target = p.tickRate != 0 ? static_cast<uint32_t>(product / p.tickRate) : 0;
    p.playState.store(kPlayPlaying, std::memory_order_release);
    p.samplesToEvent = 0;
    p.spanRemainder = 0;
    uint32_t passed = 0;
    if (target != 0) {
        do {
            if (p.playState.load() != kPlayPlaying) break;
            passed += p.samplesToEvent;
            playerTick();
            p.samplesToEvent = p.playState.load() == kPlayPlaying ? spanSamples(p.nextEventTime - p.currentTime)
                                                                   : 0xFFFFFFFFu;
        } while (passed + p.samplesToEvent < target);
    }
    // The order of these writes differs from the obvious one on purpose:
    // `ready` goes to 1 last, so a render starting meanwhile never sees an
    // open song with the old span or fade.
    p.fadeGain.store(1.0f, std::memory_order_relaxed);
    p.samplesToEvent = p.samplesToEvent + passed - target;
    p.fadeStep.store(0.0f, std::memory_order_release);
    p.ready.store(1, std::memory_order_release);
}

namespace {

void renderEvents(Player& p, float* buffer, uint32_t frames, int32_t add) {
    uint32_t left = frames;
    while (left != 0) {
        const uint32_t n = left < p.samplesToEvent ? left : p.samplesToEvent;
        if (n != 0) {
            engineRender(&p.engine, buffer, n, nullptr, add);
            left -= n;
            p.samplesToEvent -= n;
            buffer += 2 * static_cast<size_t>(n);
        }
        if (p.samplesToEvent == 0) {
            playerTick();
            p.samplesToEvent = p.playState.load() == kPlayPlaying ? spanSamples(p.nextEventTime - p.currentTime)
                                                                   : 0xFFFFFFFFu;
        }
    }
}

// Scales the buffer by the falling gain, frame by frame: each frame takes
// the gain before it is decreased, so a fade's first frame keeps full level.
void applyFade(Player& p, float* buffer, uint32_t frames, float step) {
    float g = p.fadeGain.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frames; ++i) {
        buffer[2 * i] *= g;
        buffer[2 * i + 1] *= g;
        g -= step;
        if (g < 0.0f) g = 0.0f;
    }
    p.fadeGain.store(g, std::memory_order_relaxed);
    if (g == 0.0f) playerStop(0);
}

}  // namespace

void playerRender(float* buffer, uint32_t frames, int32_t add) {
    if (buffer == nullptr) return;
    Player& p = gPlayer;
    const int32_t ready = p.ready.load(std::memory_order_acquire);
    const int32_t state = p.playState.load(std::memory_order_acquire);
    if (ready == 1 && state == kPlayPlaying) {
        renderEvents(p, buffer, frames, add);
    } else if (ready == 1 && state != kPlayStopped) {
        engineRender(&p.engine, buffer, frames, nullptr, add);
    } else if (add == 0) {
        std::memset(buffer, 0, 2 * sizeof(float) * static_cast<size_t>(frames));
    }
    const float step = p.fadeStep.load(std::memory_order_acquire);
    if (step != 0.0f) applyFade(p, buffer, frames, step);
}

int32_t playerIsPlaying() {
    return gPlayer.ready.load() == 1 && gPlayer.playState.load() == kPlayPlaying ? 1 : 0;
}

void playerRenderCallback(uint32_t, float* buffer, uint32_t frames) { playerRender(buffer, frames, 0); }
