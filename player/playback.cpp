/*
 * Checks the sample rate before touching engine or player, so a refused rate leaves an open song
 * as it was.
 */
#include "player/playback.h"

#include "engine/engine.h"
#include "engine/math/dsp.h"
#include "player/player.h"

uint32_t seedSequenceNext(void* sequence) {
    auto* s = static_cast<SeedSequence*>(sequence);
    // The first value handed out is the seed's successor, not the seed.
    s->state = lcgNext(s->state);
    return s->state;
}

bool playbackOpen(const LoadedSong& song, int32_t sampleRate, int32_t tickRate, SeedSequence* seq, std::string& error) {
    if (sampleRate < kMinToolRate || sampleRate > kMaxSampleRate) {
        error = "sample rate " + std::to_string(sampleRate) + " Hz is outside " + std::to_string(kMinToolRate) +
                " to " + std::to_string(kMaxSampleRate) + " Hz";
        return false;
    }
    engineSetSeedSource(seq ? seedSequenceNext : nullptr, seq);
    // Clears the ready flag, so playerOpen skips its playerClose call.
    playerInit(tickRate);
    if (!playerOpen(song.bytes.data(), sampleRate)) {
        error = song.name + ": the player rejected the song";
        return false;
    }
    return true;
}
