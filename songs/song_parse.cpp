/*
 * Turns the bytes of a song image into SongData and back. songParse walks the image front to back
 * with one ImageReader, whose position moves only after a bounds check, so each section starts
 * where the one before it ended. Deltas are summed into running ticks and values on the way. What
 * the ordinary fields cannot reproduce, such as a speech block laid out differently or bytes
 * behind the last block, is kept raw, so that songBuildExact can be compared with the input.
 */
#include "songs/song_parse.h"

#include "engine/bytes.h"
#include "player/song_lists.h"

namespace {

// A cursor over the image that refuses to read past its end.
struct ImageReader {
    const std::vector<uint8_t>& image;
    size_t pos = 0;
    // The caller's string, so a failed read leaves its message there directly.
    std::string& error;

    bool fail(const std::string& what) {
        error = "song image, byte " + std::to_string(pos) + ": " + what;
        return false;
    }
    bool need(uint64_t bytes, const std::string& what) {
        // The subtraction cannot wrap because pos never passes the end. The request is 64 bits
        // wide, so a huge count times its item size is refused instead of wrapping to a small
        // number.
        if (bytes <= image.size() - pos) return true;
        return fail(what + " needs " + std::to_string(bytes) + " bytes, " + std::to_string(image.size() - pos) +
                    " are left");
    }
    bool u32(uint32_t& v, const std::string& what) {
        if (!need(4, what)) return false;
        const uint8_t* p = image.data() + pos;
        v = readLe32(p);
        pos += 4;
        return true;
    }

    // Three delta planes, then `values` value planes, each a running sum.
    bool list(std::vector<ChannelEvent>& events, uint32_t n, int values, const std::string& what) {
        const uint64_t bytes = (kDeltaPlanes + values) * uint64_t(n);
        // Checked before the resize below, so a count the image cannot back never causes an
        // allocation.
        if (!need(bytes, what)) return false;
        const ListRef list{n, image.data() + pos};
        uint32_t tick = 0;  // counted modulo 2^32, as the player counts
        uint8_t a = 0, b = 0;
        events.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            tick += listDelta(list, i);
            // Values are sums modulo 256: a byte of 100 followed by one of 252 gives 100, then 96.
            a = static_cast<uint8_t>(a + listValueByte(list, 0, i));
            if (values == 2) b = static_cast<uint8_t>(b + listValueByte(list, 1, i));
            events[i] = {tick, a, b};
        }
        pos += bytes;
        return true;
    }

    bool block(std::vector<uint8_t>& out, uint32_t limit, const std::string& what) {
        uint32_t size;
        if (!u32(size, what + " size")) return false;
        if (size > limit) return fail(what + " size " + std::to_string(size) + " is above " + std::to_string(limit));
        if (!need(size, what)) return false;
        out.assign(image.begin() + pos, image.begin() + pos + size);
        pos += size;
        return true;
    }
};

}  // namespace

// The block is a count, that many offsets from the block's start, then zero-terminated texts. The
// ten bytes 1 0 0 0 8 0 0 0 65 0 hold one text, "A", at offset 8. Offsets are returned as stored,
// since texts may overlap or leave gaps.
bool speechTextsSplit(const std::vector<uint8_t>& block, std::vector<std::string>& texts,
                      std::vector<uint32_t>& offsets, std::string& error) {
    texts.clear();
    offsets.clear();
    const size_t s = block.size();
    auto word = [&block](size_t at) { return readLe32(block.data() + at); };
    if (s < 4) {
        error = "SpeechTexts block of " + std::to_string(s) + " bytes has no text count";
        return false;
    }
    const uint32_t count = word(0);
    if (count > 256 || 4 + 4 * size_t(count) > s) {
        error = "SpeechTexts text count " + std::to_string(count) + " does not fit its block";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = word(4 + 4 * size_t(i));
        size_t end = offset;
        while (end < s && block[end] != 0) ++end;
        // Refuses an offset outside the block and a text that reaches the block's end without a
        // zero byte.
        if (offset >= s || end == s) {
            error = "SpeechTexts text " + std::to_string(i) + " at offset " + std::to_string(offset) +
                    " does not end inside its block";
            return false;
        }
        texts.emplace_back(block.begin() + offset, block.begin() + end);
        offsets.push_back(offset);
    }
    return true;
}

// On failure song keeps what was read up to then, so callers must not use it after false.
bool songParse(const std::vector<uint8_t>& image, SongData& song, std::string& error) {
    song = SongData{};
    ImageReader r{image, 0, error};
    uint32_t g;
    if (!r.u32(song.timeDivision, "timeDivision") || !r.u32(song.songLength, "songLength") ||
        !r.u32(g, "global event count") || !r.need(uint64_t(kGlobalEventBytes) * g, "global event list")) {
        return false;
    }
    const GlobalReader events{image.data() + r.pos, g};
    uint32_t tick = 0;
    for (uint32_t i = 0; i < g; ++i) {
        tick += events.delta(i);
        song.globals.push_back({tick, events.tempo(i), events.numerator(i), events.denominator(i), events.third(i)});
    }
    r.pos += size_t(kGlobalEventBytes) * g;
    for (int ch = 0; ch < 16; ++ch) {
        ChannelData& c = song.channels[ch];
        const std::string name = "channel " + std::to_string(ch + 1);
        uint32_t n;
        if (!r.u32(n, name + " note count")) return false;
        // A channel without notes has only its zero count in the image; no other lists follow it.
        if (n == 0) continue;
        uint32_t count;
        if (!r.list(c.notes, n, 2, name + " note list") || !r.u32(count, name + " program count") ||
            !r.list(c.programs, count, 1, name + " program list") || !r.u32(count, name + " pitch-bend count") ||
            !r.list(c.bends, count, 2, name + " pitch-bend list")) {
            return false;
        }
        for (int k = 0; k < 7; ++k) {
            const std::string what = name + " controller " + std::to_string(k + 1);
            if (!r.u32(count, what + " count") || !r.list(c.controllers[k], count, 1, what + " list")) return false;
        }
    }
    if (!r.block(song.globalParams, 16384, "GlobalParams") || !r.block(song.patchMap, 1048576, "PatchMap")) {
        return false;
    }
    std::vector<uint8_t> texts;
    if (!r.block(texts, 0xFFFFFFFFu, "SpeechTexts")) return false;
    // An empty block or one of 8192 bytes or more is not split, so song.texts stays empty.
    if (texts.size() > 0 && texts.size() < 8192) {
        // The reader already stands behind the block; the message needs the block's start.
        const size_t at = r.pos - texts.size();
        std::vector<uint32_t> offsets;
        if (!speechTextsSplit(texts, song.texts, offsets, error)) {
            error = "song image, byte " + std::to_string(at) + ": " + error;
            return false;
        }
    }
    // The raw block is kept only when rebuilding from the texts gives other bytes.
    if (speechTextsBuild(song.texts) != texts) song.speechTextsBlock = texts;
    song.trailing.assign(image.begin() + static_cast<std::ptrdiff_t>(r.pos), image.end());
    return true;
}

std::vector<uint8_t> songBuildExact(const SongData& song) {
    std::vector<uint8_t> image = songBuild(song);
    // The stored length replaces bytes 4 to 7, lowest byte first, because it may differ from the
    // one songBuild writes.
    for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<uint8_t>(song.songLength >> (8 * i));
    return image;
}
