// The public C API: thin entry points over the player, the engine accessors
// and the host's start routine.
#include "pianola.h"

#include <cstdlib>

#include "audio_out/audio_out.h"
#include "host/host.h"
#include "player/player.h"

static_assert(sizeof(PianolaBeatEntry) == sizeof(BeatEntry), "beat entries share one layout");

namespace {
// The beat table this API holds for the host, released by the next request.
BeatEntry* gBeatTable = nullptr;
}  // namespace

extern "C" {

// The program reads no levels and turns the meters off; a host of this API
// may read them (pianolaChannelLevel), so they measure again from the next
// play on.
int32_t pianolaStart(const uint8_t* song, int32_t sampleRate) {
    hostStart(song, sampleRate);
    audioOutLock();
    playerSetMetersEnabled(1);
    audioOutUnlock();
    return playerInstance().ready.load();
}

// Opening, positioning and closing re-initialise or stop the engine: under
// the audio output's lock no render call can be inside it meanwhile.
int32_t pianolaOpen(const uint8_t* song, int32_t sampleRate) {
    audioOutLock();
    const int32_t opened = playerOpen(song, sampleRate);
    audioOutUnlock();
    return opened;
}

void pianolaClose(void) {
    audioOutLock();
    playerClose();
    audioOutUnlock();
}

void pianolaPlay(int32_t startTime) {
    audioOutLock();
    playerPlay(startTime);
    audioOutUnlock();
}

uint32_t pianolaStop(int32_t fadeTime) { return playerStop(fadeTime); }

int32_t pianolaIsPlaying(void) { return playerIsPlaying(); }

void pianolaRender(float* buffer, uint32_t frames, int32_t add) { playerRender(buffer, frames, add); }

uint32_t pianolaBeatTable(const PianolaBeatEntry** table) {
    if (table == nullptr) return 0;
    std::free(gBeatTable);
    gBeatTable = nullptr;
    const uint32_t count = playerBuildBeatTable(&gBeatTable);
    *table = reinterpret_cast<const PianolaBeatEntry*>(gBeatTable);
    return count;
}

// The render writes the meters and an open or a play clears them, both
// under the output's lock: the levels are read under it too.
void pianolaChannelLevel(int32_t channel, float* left, float* right) {
    if (left == nullptr || right == nullptr) return;
    audioOutLock();
    engineGetChannelLevel(&playerInstance().engine, channel, left, right);
    audioOutUnlock();
}

void pianolaSetTickRate(int32_t rate) { playerInit(rate); }

void pianolaSpan(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t* remainder, uint32_t* result) {
    if (remainder == nullptr || result == nullptr) return;
    *result = playerSpan(a, b, c, d, remainder);
}

}  // extern "C"
