/*
 * Turns event lists with absolute ticks into the bytes of a song image. songBuild writes the
 * header, the global events, the sixteen channels and three closing blocks in a fixed order, which
 * matters because nothing in the output labels a section. Lists are stored mostly as planes, with
 * the same byte of every event side by side, and times and values as differences from the event
 * before. songLastTick supplies the length when the song sets none.
 */
#include "tools/lib/song_builder.h"

#include <algorithm>

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes a list of `values` value planes (1 or 2) after the three delta planes.
void putList(std::vector<uint8_t>& out, const std::vector<ChannelEvent>& events, int values) {
    const size_t n = events.size();
    const size_t base = out.size();
    out.resize(base + (3 + values) * n);
    uint32_t prevTick = 0;
    uint8_t prevA = 0, prevB = 0;
    for (size_t i = 0; i < n; ++i) {
        const ChannelEvent& e = events[i];
        // Ticks must not decrease, or this unsigned difference wraps; the three planes hold gaps
        // up to 16777215. Ticks 0 and 300 give a second delta of 300, stored as 0x2C, 0x01 and
        // 0x00.
        const uint32_t delta = e.tick - prevTick;
        prevTick = e.tick;
        out[base + i] = static_cast<uint8_t>(delta);
        out[base + n + i] = static_cast<uint8_t>(delta >> 8);
        out[base + 2 * n + i] = static_cast<uint8_t>(delta >> 16);
        // The difference wraps modulo 256, so adding up in a byte restores the value: 60 followed
        // by 55 stores 251.
        out[base + 3 * n + i] = static_cast<uint8_t>(e.a - prevA);
        prevA = e.a;
        if (values == 2) {
            out[base + 4 * n + i] = static_cast<uint8_t>(e.b - prevB);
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

}  // namespace

uint32_t songLastTick(const SongData& song) {
    uint32_t last = 0;
    for (const GlobalEvent& g : song.globals) last = std::max(last, g.tick);
    auto scan = [&last](const std::vector<ChannelEvent>& list) {
        // Looking at the last entry alone is enough because each list is in tick order.
        if (!list.empty()) last = std::max(last, list.back().tick);
    };
    for (const ChannelData& ch : song.channels) {
        // songBuild drops the other lists of a channel without notes, so their ticks must not
        // lengthen the song.
        if (ch.notes.empty()) continue;
        scan(ch.notes);
        scan(ch.programs);
        scan(ch.bends);
        for (const auto& c : ch.controllers) scan(c);
    }
    return last;
}

std::vector<uint8_t> songBuild(const SongData& song) {
    std::vector<uint8_t> out;
    put32(out, song.timeDivision);
    put32(out, song.songLength ? song.songLength : songLastTick(song));
    const size_t g = song.globals.size();
    put32(out, static_cast<uint32_t>(g));
    const size_t base = out.size();
    out.resize(base + 10 * g);
    uint32_t prev = 0;
    for (size_t i = 0; i < g; ++i) {
        const GlobalEvent& e = song.globals[i];
        const uint32_t delta = e.tick - prev;
        prev = e.tick;
        out[base + i] = static_cast<uint8_t>(delta);
        out[base + g + i] = static_cast<uint8_t>(delta >> 8);
        out[base + 2 * g + i] = static_cast<uint8_t>(delta >> 16);
        // The tempo's four bytes stay together for each event, low byte first, so the numerator
        // plane starts at 7 * g.
        for (int k = 0; k < 4; ++k) out[base + 3 * g + 4 * i + k] = static_cast<uint8_t>(e.tempo >> (8 * k));
        out[base + 7 * g + i] = e.numerator;
        out[base + 8 * g + i] = e.denominator;
        out[base + 9 * g + i] = e.third;
    }
    for (const ChannelData& ch : song.channels) {
        put32(out, static_cast<uint32_t>(ch.notes.size()));
        if (ch.notes.empty()) continue;
        putList(out, ch.notes, 2);
        putCountedList(out, ch.programs, 1);
        putCountedList(out, ch.bends, 2);
        for (const auto& c : ch.controllers) putCountedList(out, c, 1);
    }
    putBlock(out, song.globalParams);
    putBlock(out, song.patchMap);
    if (song.texts.empty()) {
        put32(out, 0);
    } else {
        std::vector<uint8_t> block;
        const uint32_t t = static_cast<uint32_t>(song.texts.size());
        put32(block, t);
        // Offsets count from the block's start, past the count and the table. Texts "ab" and "c"
        // get 12 and 15, the first taking three bytes with its terminating zero.
        uint32_t offset = 4 + 4 * t;
        for (const std::string& s : song.texts) {
            put32(block, offset);
            offset += static_cast<uint32_t>(s.size()) + 1;
        }
        for (const std::string& s : song.texts) {
            block.insert(block.end(), s.begin(), s.end());
            block.push_back(0);
        }
        putBlock(out, block);
    }
    return out;
}

std::vector<uint8_t> patchMapBuild(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> out;
    // Two records of 90 and 93 bytes get offsets 8 and 98, the table itself being 8 bytes.
    uint32_t offset = static_cast<uint32_t>(4 * records.size());
    for (const auto& r : records) {
        put32(out, offset);
        offset += static_cast<uint32_t>(r.size());
    }
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}
