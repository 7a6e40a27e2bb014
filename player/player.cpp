#include "player/player.h"

#include <cstdlib>
#include <cstring>

namespace {

Player gPlayer;

// Delta time of the event at the cursor: three planes of the list, stride n.
uint32_t cursorDelta(const ListCursor& c) { return planarDelta(c.position, c.count); }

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

// Sums value plane `value` (0 or 1) of the current event into its running value.
uint8_t cursorValue(ListCursor& c, int value) {
    c.lastValue[value] = static_cast<uint8_t>(c.lastValue[value] + c.position[(kDeltaPlanes + value) * c.count]);
    return c.lastValue[value];
}

void cursorAdvance(ListCursor& c, uint32_t now) {
    ++c.position;
    ++c.index;
    if (cursorPending(c)) c.nextTime = now + cursorDelta(c);
}

bool cursorDue(const ListCursor& c, uint32_t now) { return cursorPending(c) && c.nextTime == now; }

void noteEarliest(const ListCursor& c, uint32_t& nextEventTime) {
    if (cursorPending(c) && c.nextTime < nextEventTime) nextEventTime = c.nextTime;
}

// Builds one step's block within its capacity, the end byte kept free.
struct BlockWriter {
    uint8_t* data;
    uint32_t capacity;
    uint32_t length = 0;
    uint32_t lastStatus = 0x100;  // none
    bool full = false;

    // Starts a message of `dataBytes` data bytes under `status` when it fits;
    // its status byte is written only when it differs from the last one.
    // Once a message does not fit, the block takes no more.
    bool begin(uint32_t status, uint32_t dataBytes) {
        const uint32_t need = (status != lastStatus ? 1u : 0u) + dataBytes;
        if (full || length + need + 1 > capacity) {
            full = true;
            return false;
        }
        if (status != lastStatus) {
            data[length++] = static_cast<uint8_t>(status);
            lastStatus = status;
        }
        return true;
    }
    void byte(uint8_t b) { data[length++] = b; }
};

// One channel's part of a step: its lists from `first` on (a step that
// continues a full block skips the lists already served).
struct ChannelStep {
    ChannelWalk& walk;
    BlockWriter& w;
    uint32_t now;
    uint8_t channel;
    uint8_t first;

    // True when the list's due event starts a message; marks where a full
    // block stopped.
    bool begin(const ListCursor& c, uint8_t list, uint32_t status, uint32_t dataBytes) {
        if (list < first || !cursorDue(c, now)) return false;
        if (w.begin(status, dataBytes)) return true;
        if (!walk.resume.active) walk.resume = {true, channel, list};
        return false;
    }
    // A program change: the summed program number.
    void program(ListCursor& c, uint32_t status) {
        if (!begin(c, kStepProgram, status, 1)) return;
        w.byte(cursorValue(c, 0));
        cursorAdvance(c, now);
    }
    // A control change for controller k (1 to 7) with the summed value.
    void controller(ListCursor& c, int k, uint32_t status) {
        if (!begin(c, static_cast<uint8_t>(kStepController1 + k - 1), status, 2)) return;
        w.byte(static_cast<uint8_t>(k));
        w.byte(cursorValue(c, 0));
        cursorAdvance(c, now);
    }
    // A message with the two value bytes of a bend or note event, each
    // summed from its own plane.
    bool pair(ListCursor& c, uint8_t list, uint32_t status) {
        if (!begin(c, list, status, 2)) return false;
        w.byte(cursorValue(c, 0));
        w.byte(cursorValue(c, 1));
        cursorAdvance(c, now);
        return true;
    }
};

void writeChannel(ChannelStep& step, ChannelPlayState& s, uint32_t& nextEventTime) {
    const uint32_t ch = step.channel;
    step.program(s.programs, 0xC0u + ch);
    noteEarliest(s.programs, nextEventTime);
    for (int k = 1; k <= 7; ++k) {
        step.controller(s.controllers[k - 1], k, 0xB0u + ch);
        noteEarliest(s.controllers[k - 1], nextEventTime);
    }
    step.pair(s.bends, kStepBend, 0xE0u + ch);
    noteEarliest(s.bends, nextEventTime);
    // Every note of the channel at this tick, as far as the block holds them.
    while (step.pair(s.notes, kStepNotes, 0x90u + ch)) continue;
    noteEarliest(s.notes, nextEventTime);
}

void tickGlobals(Player& p) {
    const uint32_t g = p.song.globalEventCount;
    if (p.globalIndex >= g) return;
    if (p.nextGlobalTime == p.currentTime) {
        const GlobalReader events{p.song.globalEvents, g};
        p.tempoFactor = static_cast<uint32_t>(p.sampleRate / 100) * events.tempo(p.globalIndex);
        ++p.globalIndex;
        if (p.globalIndex < g) p.nextGlobalTime = p.currentTime + events.delta(p.globalIndex);
    }
    if (p.globalIndex < g) p.nextEventTime = p.nextGlobalTime;
}

}  // namespace

Player& playerInstance() { return gPlayer; }

void channelWalkRewind(ChannelWalk& walk, const SongIndex& song, uint32_t& nextEventTime) {
    walk = ChannelWalk{};
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelLists& lists = song.channels[ch];
        ChannelPlayState& s = walk.channels[ch];
        if (lists.notes.count == 0) continue;
        cursorReset(s.notes, lists.notes, nextEventTime);
        cursorReset(s.programs, lists.programs, nextEventTime);
        cursorReset(s.bends, lists.bends, nextEventTime);
        for (int k = 0; k < kControllerLists; ++k) cursorReset(s.controllers[k], lists.controllers[k], nextEventTime);
    }
}

uint32_t channelWalkStep(ChannelWalk& walk, const SongIndex& song, uint32_t now, uint32_t& nextEventTime,
                         uint8_t* block, uint32_t capacity) {
    const StepResume from = walk.resume;
    walk.resume = StepResume{};
    BlockWriter w{block, capacity};
    for (uint8_t ch = 0; ch < 16; ++ch) {
        if (song.channels[ch].notes.count == 0) continue;
        // Channels before the one a continued step stopped in were served.
        uint8_t first = 0;
        if (from.active && ch < from.channel) first = kStepNotes + 1;
        if (from.active && ch == from.channel) first = from.list;
        ChannelStep step{walk, w, now, ch, first};
        writeChannel(step, walk.channels[ch], nextEventTime);
    }
    w.byte(0xFD);
    return w.length;
}

void playerReset() {
    Player& p = gPlayer;
    p.nextEventTime = 0xFFFFFFFFu;
    p.currentTime = 0;
    p.globalIndex = 0;
    if (p.song.globalEventCount != 0) {
        p.nextGlobalTime = GlobalReader{p.song.globalEvents, p.song.globalEventCount}.delta(0);
        p.nextEventTime = p.nextGlobalTime;
    }
    channelWalkRewind(p.walk, p.song, p.nextEventTime);
    p.tempoFactor = static_cast<uint32_t>(p.sampleRate) * 5000u;
    p.spanRemainder = 0;
    if (p.sampleRate != 0) {
        engineInit(&p.engine, p.song.patchMap, p.song.patchMapSize, p.sampleRate);
        engineSetGlobals(&p.engine, p.song.globalParams);
        speechSetTexts(&p.engine, p.song.speechTextTable);
        if (p.metersOff) engineSetMetersEnabled(&p.engine, 0);
    }
}

void playerTick() {
    Player& p = gPlayer;
    if (p.playState.load(std::memory_order_acquire) != kPlayPlaying) return;
    p.currentTime = p.nextEventTime;
    p.nextEventTime = 0xFFFFFFFFu;
    tickGlobals(p);
    p.blockLength = channelWalkStep(p.walk, p.song, p.currentTime, p.nextEventTime, p.block, kMidiBlockSize);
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

void playerSetMetersEnabled(int32_t enabled) { gPlayer.metersOff = enabled == 0; }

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

namespace {

// Frames of a fade of `fadeTime` tick-rate units, held to what 32 bits count:
// a fade of 2^32 frames or more is the longest one, and a negative length
// (a negative time or tick rate) is none.
uint32_t fadeLength(int32_t fadeTime, int32_t sampleRate, int32_t tickRate) {
    if (tickRate == 0) return 0;
    const int64_t frames = static_cast<int64_t>(fadeTime) * sampleRate / tickRate;
    if (frames < 0) return 0;
    return frames > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(frames);
}

}  // namespace

uint32_t playerStop(int32_t fadeTime) {
    Player& p = gPlayer;
    if (p.ready.load() == 0) return 0;
    const uint32_t length = fadeLength(fadeTime, p.sampleRate, p.tickRate);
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
            p.samplesToEvent =
                p.playState.load() == kPlayPlaying ? spanSamples(p.nextEventTime - p.currentTime) : 0xFFFFFFFFu;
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
            p.samplesToEvent =
                p.playState.load() == kPlayPlaying ? spanSamples(p.nextEventTime - p.currentTime) : 0xFFFFFFFFu;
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

int32_t playerIsPlaying() { return gPlayer.ready.load() == 1 && gPlayer.playState.load() == kPlayPlaying ? 1 : 0; }

void playerRenderCallback(uint32_t, float* buffer, uint32_t frames) { playerRender(buffer, frames, 0); }
