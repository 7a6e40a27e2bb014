// libFuzzer target for the sound: whole songs made from the input, with
// random patches (modulation entries included), global effects, programs,
// notes, controllers and bends, every value byte in 0..127, played at a
// random sample rate the tool accepts and a random seed. Any sample that is
// not finite is a finding, and so is any unit the engine's last line of
// defence had to clear: every unit must stay inside its stable range. Built by `cmake -DPIANOLA_FUZZ=ON` with clang (see
// scripts/fuzz.sh).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "engine/patch.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/song_image.h"
#include "songs/song_builder.h"

namespace {

constexpr uint32_t kTicks = 160;  // song length: about half a second at the default tempo

uint8_t byte7(FuzzedDataProvider& in) { return in.ConsumeIntegral<uint8_t>() & 0x7F; }

std::vector<uint8_t> patch(FuzzedDataProvider& in) {
    std::vector<uint8_t> r(kPatchHeaderBytes);
    for (int i = 0; i < kPatchPolyphonyByte; ++i) r[i] = byte7(in);
    r[kPatchPolyphonyByte] = byte7(in);
    const uint8_t entries = in.ConsumeIntegralInRange<uint8_t>(0, 6);
    r[kPatchModCountByte] = entries;
    for (int i = 0; i < 3 * entries; ++i) r.push_back(byte7(in));
    return r;
}

// Events of one list at ticks in order, each with one or two value bytes.
std::vector<ChannelEvent> events(FuzzedDataProvider& in, int most, bool two) {
    std::vector<ChannelEvent> list;
    uint32_t tick = 0;
    const int n = in.ConsumeIntegralInRange(0, most);
    for (int i = 0; i < n && tick <= kTicks; ++i) {
        list.push_back({tick, byte7(in), two ? byte7(in) : uint8_t(0)});
        tick += in.ConsumeIntegralInRange<uint32_t>(0, 40);
    }
    return list;
}

// Note starts and ends: each start is ended later by velocity 0.
std::vector<ChannelEvent> notes(FuzzedDataProvider& in) {
    struct Edge {
        uint32_t tick;
        uint8_t note, velocity;
    };
    std::vector<Edge> edges;
    const int n = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < n; ++i) {
        const uint32_t start = in.ConsumeIntegralInRange<uint32_t>(0, kTicks);
        const uint32_t end = start + in.ConsumeIntegralInRange<uint32_t>(1, kTicks);
        const uint8_t note = byte7(in);
        edges.push_back({start, note, in.ConsumeIntegralInRange<uint8_t>(1, 127)});
        edges.push_back({end, note, 0});
    }
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.tick < b.tick; });
    std::vector<ChannelEvent> list;
    for (const Edge& e : edges) list.push_back({e.tick, e.note, e.velocity});
    return list;
}

SongData song(FuzzedDataProvider& in) {
    SongData s;
    s.timeDivision = 128;
    s.globals.push_back({0, in.ConsumeIntegralInRange<uint32_t>(150000, 1000000), 4, 4, 8});
    s.globalParams.resize(kGlobalParams);
    for (uint8_t& g : s.globalParams) g = byte7(in);
    std::vector<std::vector<uint8_t>> patches;
    const int patchCount = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < patchCount; ++i) patches.push_back(patch(in));
    s.patchMap = patchMapBuild(patches);
    s.texts = {"!DHAX_ !kwIH_k !br4AH_UHn "};
    const int channels = in.ConsumeIntegralInRange(1, 16);
    for (int k = 0; k < channels; ++k) {
        ChannelData& c = s.channels[in.ConsumeIntegralInRange(0, 15)];
        c.programs = {{0, in.ConsumeIntegralInRange<uint8_t>(0, static_cast<uint8_t>(patchCount - 1)), 0}};
        c.notes = notes(in);
        c.bends = events(in, 4, true);
        for (auto& list : c.controllers) list = events(in, 3, false);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t rate = in.ConsumeIntegralInRange<int32_t>(kMinToolRate, kMaxSampleRate);
    SeedSequence seq{in.ConsumeIntegral<uint32_t>()};
    const std::vector<uint8_t> image = songBuild(song(in));
    if (!songValidate(image.data(), static_cast<uint32_t>(image.size())).ok) std::abort();  // the builder's fault

    engineSetSeedSource(seedSequenceNext, &seq);
    playerInit(1000);
    if (playerOpen(image.data(), rate) != 1) std::abort();
    playerPlay(0);
    // A second and a half in chunks of a tenth: the song (up to 1.25 s at
    // the slowest tempo) and the start of its tail.
    const uint32_t chunk = static_cast<uint32_t>(rate / 10);
    std::vector<float> buffer(2 * static_cast<size_t>(chunk));
    for (int i = 0; i < 15; ++i) {
        playerRender(buffer.data(), chunk, 0);
        for (float x : buffer) {
            if (!std::isfinite(x)) std::abort();
        }
        if (playerInstance().engine.runaways != 0) std::abort();
    }
    playerClose();
    engineSetSeedSource(nullptr, nullptr);
    return 0;
}
