/*
 * Serialises event lists into the bytes of a song image. songBuild writes the header and the
 * global events, then the lists of each channel, then the size-prefixed blocks and the trailing
 * bytes. Lists go out in planes, all first bytes of the events together, then all second bytes,
 * with ticks and channel values as differences from the event before. The block builders at the
 * end make the contents that SongData carries as ready bytes.
 */
#include "songs/song_builder.h"

#include <algorithm>

#include "player/song_lists.h"
#include "songs/block_layout.h"

namespace {

// Lowest byte first: 384 (0x180) becomes 80 01 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes a list of `values` value planes (1 or 2) after the three delta planes.
void putList(std::vector<uint8_t>& out, const std::vector<ChannelEvent>& events, int values) {
    // Byte p of event i lies at p * n + i, so the planes can only be placed once the number of
    // events is known.
    const size_t n = events.size();
    const size_t base = out.size();
    out.resize(base + (kDeltaPlanes + values) * n);
    // Taken after the resize, which may move the storage; nothing may grow `out` while this
    // pointer is in use.
    uint8_t* const list = out.data() + base;
    uint32_t prevTick = 0;
    uint8_t prevA = 0, prevB = 0;
    for (size_t i = 0; i < n; ++i) {
        const ChannelEvent& e = events[i];
        // Unsigned subtraction carries a list past the wrap: tick 5 after 0xFFFFFFFE gives a delta
        // of 7.
        planarPutDelta(list + i, n, e.tick - prevTick);
        prevTick = e.tick;
        // Differences are kept modulo 256: 60 followed by 55 is stored as 251, and 60 + 251 gives
        // 55 again in a byte.
        list[kDeltaPlanes * n + i] = static_cast<uint8_t>(e.a - prevA);
        prevA = e.a;
        if (values == 2) {
            list[(kDeltaPlanes + 1) * n + i] = static_cast<uint8_t>(e.b - prevB);
            prevB = e.b;
        }
    }
}

void putCountedList(std::vector<uint8_t>& out, const std::vector<ChannelEvent>& events, int values) {
    put32(out, static_cast<uint32_t>(events.size()));
    putList(out, events, values);
}

void putBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& block) {
    put32(out, static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
}

// Every list of the channels that have notes (the others are not written).
template <class F>
void forEachChannelList(const SongData& song, F&& f) {
    for (const ChannelData& ch : song.channels) {
        if (ch.notes.empty()) continue;
        f(ch.notes);
        f(ch.programs);
        f(ch.bends);
        for (const auto& c : ch.controllers) f(c);
    }
}

}  // namespace

uint32_t songLastTick(const SongData& song) {
    uint32_t last = 0;
    for (const GlobalEvent& g : song.globals) last = std::max(last, g.tick);
    // Only the last event is looked at, which relies on each list being in tick order.
    forEachChannelList(song, [&last](const std::vector<ChannelEvent>& list) {
        if (!list.empty()) last = std::max(last, list.back().tick);
    });
    return last;
}

std::vector<uint8_t> songBuild(const SongData& song) {
    // The image's room at once, so that it is never moved while it grows:
    // the planes of every list (a list's event takes 3 delta bytes and its
    // value bytes), the counts, the blocks with their sizes.
    const std::vector<uint8_t> texts = song.speechTextsBlock ? std::vector<uint8_t>{} : speechTextsBuild(song.texts);
    // 12 bytes for division, length and global count, 16 note counts and 3 block sizes of 4 bytes
    // each.
    size_t size = 12 + kGlobalEventBytes * song.globals.size() + 16 * 4 + 3 * 4 + song.globalParams.size() +
                  song.patchMap.size() + (song.speechTextsBlock ? song.speechTextsBlock->size() : texts.size()) +
                  song.trailing.size();
    // Two value bytes are reckoned for every list, one too many per event for programs and
    // controllers; an upper bound is enough for the reserve.
    forEachChannelList(song, [&size](const std::vector<ChannelEvent>& list) { size += 4 + 5 * list.size(); });
    std::vector<uint8_t> out;
    out.reserve(size);
    put32(out, song.timeDivision);
    put32(out, song.songLength ? song.songLength : songLastTick(song));
    const size_t g = song.globals.size();
    put32(out, static_cast<uint32_t>(g));
    const size_t base = out.size();
    out.resize(base + kGlobalEventBytes * g);
    uint8_t* const list = out.data() + base;
    uint32_t prev = 0;
    for (size_t i = 0; i < g; ++i) {
        const GlobalEvent& e = song.globals[i];
        planarPutDelta(list + i, g, e.tick - prev);
        prev = e.tick;
        // Unlike the tick, the tempo is stored whole, its four bytes side by side: 500000
        // (0x7A120) is 20 A1 07 00.
        for (int k = 0; k < 4; ++k) list[kGlobalTempoPlane * g + 4 * i + k] = static_cast<uint8_t>(e.tempo >> (8 * k));
        list[kGlobalNumeratorPlane * g + i] = e.numerator;
        list[kGlobalDenominatorPlane * g + i] = e.denominator;
        list[kGlobalThirdPlane * g + i] = e.third;
    }
    for (const ChannelData& ch : song.channels) {
        put32(out, static_cast<uint32_t>(ch.notes.size()));
        // The count of 0 stands for the entire channel. forEachChannelList skips the same
        // channels, so the size and the last tick agree with what is written.
        if (ch.notes.empty()) continue;
        putList(out, ch.notes, 2);
        putCountedList(out, ch.programs, 1);
        putCountedList(out, ch.bends, 2);
        for (const auto& c : ch.controllers) putCountedList(out, c, 1);
    }
    putBlock(out, song.globalParams);
    putBlock(out, song.patchMap);
    putBlock(out, song.speechTextsBlock ? *song.speechTextsBlock : texts);
    out.insert(out.end(), song.trailing.begin(), song.trailing.end());
    return out;
}

std::vector<uint8_t> patchMapBuild(const std::vector<std::vector<uint8_t>>& records) {
    return blockLayOutPlain({}, records);
}

std::vector<std::vector<uint8_t>> speechTextItems(const std::vector<std::string>& texts) {
    std::vector<std::vector<uint8_t>> items;
    for (const std::string& t : texts) {
        items.emplace_back(t.begin(), t.end());
        items.back().push_back(0);
    }
    return items;
}

std::vector<uint8_t> speechTextsBuild(const std::vector<std::string>& texts) {
    // Returns before the count is written: no texts must give a block of size 0, not one that
    // holds a count of 0.
    if (texts.empty()) return {};
    std::vector<uint8_t> count;
    put32(count, static_cast<uint32_t>(texts.size()));
    return blockLayOutPlain(count, speechTextItems(texts));
}
