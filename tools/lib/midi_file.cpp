/*
 * Turns the bytes of a Standard MIDI File into tracks of events with absolute ticks, and such
 * tracks back into bytes. midiFileRead checks the header, walks the chunks and gives each MTrk
 * body to a TrackReader, which stays within that chunk and stops at the first error. The writer
 * builds each track in a buffer of its own, because the chunk's length goes in front of it. Both
 * sides forget the running status after a SysEx or meta event, which keeps them in step.
 */
#include "tools/lib/midi_file.h"

#include <cstdio>

namespace {

std::string hexByte(uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", b);
    return s;
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Reads one track chunk's events from [pos, end). Every read checks `end`.
struct TrackReader {
    const uint8_t* pos;
    const uint8_t* end;
    std::string where;  // "NAME: track T"
    // The sum of the delta times so far; 64 bits, since many deltas of up to 28 bits can add up to
    // more than 32 bits hold.
    uint64_t tick = 0;

    bool fail(std::string& error, const std::string& what) const {
        error = where + ", tick " + std::to_string(tick) + ": " + what;
        return false;
    }

    // Variable-length quantity: 7 bits per byte, high bit = more follows,
    // at most 4 bytes (28 bits) in a standard file.
    bool readVlq(uint32_t& value, const char* what, std::string& error) {
        // Each byte shifts the earlier ones up by 7 bits: 0x81 0x48 gives 1, then 1 * 128 + 72 =
        // 200. The byte without the high bit ends the number.
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos == end) return fail(error, std::string(what) + " runs past the end of the track");
            const uint8_t b = *pos++;
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return fail(error, std::string(what) + " is longer than 4 bytes");
    }

    bool readPayload(MidiEvent& e, const char* what, std::string& error) {
        uint32_t length;
        if (!readVlq(length, what, error)) return false;
        // Comparing the length with the bytes left, before any pointer is moved, keeps pos +
        // length from ever pointing beyond the chunk.
        const size_t left = static_cast<size_t>(end - pos);
        if (length > left) {
            return fail(error, std::string(what) + " " + std::to_string(length) + " runs past the end of the track (" +
                                   std::to_string(left) + " bytes left)");
        }
        e.payload.assign(pos, pos + length);
        pos += length;
        return true;
    }

    bool read(MidiTrack& track, std::string& error) {
        uint8_t running = 0;  // 0: no running status in effect
        // Running out of bytes between two events ends the track normally, so a track without an
        // End of Track event is accepted.
        while (pos != end) {
            uint32_t delta;
            if (!readVlq(delta, "delta time", error)) return false;
            tick += delta;
            if (pos == end) return fail(error, "event missing after its delta time");
            MidiEvent e;
            e.tick = tick;
            const uint8_t first = *pos;
            // A byte below 0x80 is already the first data byte of a message that reuses the last
            // status. It is not consumed here, so that the data loop below reads it.
            if (first < 0x80) {
                if (!running) {
                    return fail(
                        error, "bad running status: data byte " + hexByte(first) + " with no channel status in effect");
                }
                e.status = running;
            } else {
                e.status = first;
                ++pos;
            }
            if (e.status < 0xF0) {
                running = e.status;
                // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
                // channel messages two; data2 stays 0 for the short ones.
                const int count = (e.kind() == 0xC0 || e.kind() == 0xD0) ? 1 : 2;
                uint8_t data[2] = {0, 0};
                for (int i = 0; i < count; ++i) {
                    if (pos == end)
                        return fail(error, "message " + hexByte(e.status) + " cut off by the end of the track");
                    // Data bytes have the high bit clear. Taking a status byte as data would put
                    // the reader out of step with all the events after it.
                    if (*pos >= 0x80) {
                        return fail(error, "message " + hexByte(e.status) + " has status byte " + hexByte(*pos) +
                                               " where a data byte belongs");
                    }
                    data[i] = *pos++;
                }
                e.data1 = data[0];
                e.data2 = data[1];
            } else if (e.status == 0xF0 || e.status == 0xF7) {
                running = 0;  // SysEx cancels running status
                if (!readPayload(e, "SysEx length", error)) return false;
            } else if (e.status == 0xFF) {
                running = 0;  // meta events cancel running status
                if (pos == end) return fail(error, "meta event cut off before its type");
                e.data1 = *pos++;
                if (!readPayload(e, "meta event length", error)) return false;
            } else {
                // Reached by 0xF1 to 0xF6 and 0xF8 to 0xFE, whose lengths this reader has no rule
                // for, so it cannot skip them.
                return fail(error, "status byte " + hexByte(e.status) + " cannot appear in a file");
            }
            const bool endOfTrack = e.isMeta() && e.data1 == kMetaEndOfTrack;
            track.events.push_back(std::move(e));
            if (endOfTrack) break;  // anything after End of Track is not part of the track
        }
        return true;
    }
};

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void putVlq(std::vector<uint8_t>& out, uint32_t v) {
    // Five groups of 7 bits make 35, enough for any 32-bit value.
    uint8_t tmp[5];
    int n = 0;
    // Collects the groups lowest first, then writes them in reverse, with the high bit on all but
    // the last. 200 is stored as 0x48, 0x01 and written as 0x81 0x48. Testing after the first
    // group makes 0 come out as one zero byte.
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(tmp[--n] | 0x80);
    out.push_back(tmp[0]);
}

}  // namespace

std::string midiLocation(const std::string& name, size_t track, uint64_t tick) {
    return name + ": track " + std::to_string(track) + ", tick " + std::to_string(tick);
}

bool midiFileRead(const uint8_t* bytes, size_t size, const std::string& name, MidiFile& out, std::string& error) {
    out = MidiFile{};
    const std::string header = name + ": header: ";
    if (size < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd') {
        error = header + "not a Standard MIDI File (no 14-byte MThd chunk at the start)";
        return false;
    }
    const uint32_t headerLength = be32(bytes + 4);
    // The size is at least 14 here, so size - 8 cannot wrap. A header longer than 6 bytes is
    // allowed: its three known fields are read and the rest is stepped over.
    if (headerLength < 6 || headerLength > size - 8) {
        error = header + "MThd length " + std::to_string(headerLength) + " is invalid for a file of " +
                std::to_string(size) + " bytes";
        return false;
    }
    out.format = be16(bytes + 8);
    const uint16_t trackCount = be16(bytes + 10);
    out.division = be16(bytes + 12);
    if (out.format > 1) {
        error = header + "format " + std::to_string(out.format) + " is not supported (only 0 and 1)";
        return false;
    }
    if (out.division & 0x8000) {
        error = header + "SMPTE time division is not supported (ticks per quarter note needed)";
        return false;
    }
    if (out.division == 0) {
        error = header + "time division 0 ticks per quarter note";
        return false;
    }
    size_t pos = 8 + static_cast<size_t>(headerLength);
    // Counts the tracks found, not the chunks, so skipped chunks do not use up the header's count.
    // Bytes after the last counted track are not looked at.
    while (out.tracks.size() < trackCount) {
        const size_t t = out.tracks.size() + 1;
        const std::string where = name + ": track " + std::to_string(t);
        const size_t left = size - pos;
        if (left < 8) {
            error = where + ", tick 0: " +
                    (left == 0 ? "missing, the file ends after " + std::to_string(t - 1) + " of " +
                                     std::to_string(trackCount) + " tracks"
                               : "truncated chunk header (" + std::to_string(left) + " bytes left)");
            return false;
        }
        const uint32_t length = be32(bytes + pos + 4);
        // At least 8 bytes are left here, so the subtraction cannot wrap. Passing this check also
        // keeps pos at or below size after the chunk is skipped, which the next round's size - pos
        // relies on.
        if (length > left - 8) {
            error = where + ", tick 0: truncated chunk: length " + std::to_string(length) +
                    " runs past the end of the file (" + std::to_string(left - 8) + " bytes left)";
            return false;
        }
        const bool isTrack =
            bytes[pos] == 'M' && bytes[pos + 1] == 'T' && bytes[pos + 2] == 'r' && bytes[pos + 3] == 'k';
        pos += 8;
        if (isTrack) {  // other chunk types are skipped, as the format asks
            TrackReader reader{bytes + pos, bytes + pos + length, where};
            out.tracks.emplace_back();
            if (!reader.read(out.tracks.back(), error)) return false;
        }
        // Moves by the chunk's stated length, not by what the reader used, as End of Track may
        // come before the chunk's end.
        pos += length;
    }
    return true;
}

std::vector<uint8_t> midiFileWrite(const MidiFile& file) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    out.push_back(static_cast<uint8_t>(file.format >> 8));
    out.push_back(static_cast<uint8_t>(file.format));
    out.push_back(static_cast<uint8_t>(file.tracks.size() >> 8));
    out.push_back(static_cast<uint8_t>(file.tracks.size()));
    out.push_back(static_cast<uint8_t>(file.division >> 8));
    out.push_back(static_cast<uint8_t>(file.division));
    for (const MidiTrack& track : file.tracks) {
        std::vector<uint8_t> body;
        uint64_t prev = 0;
        // 0 equals no channel status, so the first channel message of a track writes its status
        // byte.
        uint8_t running = 0;
        for (const MidiEvent& e : track.events) {
            // The file stores distances, not positions: events at ticks 0, 96 and 96 get the
            // deltas 0, 96 and 0. A tick lower than the one before would wrap to a huge delta.
            putVlq(body, static_cast<uint32_t>(e.tick - prev));
            prev = e.tick;
            if (e.status < 0xF0) {
                if (e.status != running) body.push_back(e.status);
                running = e.status;
                body.push_back(e.data1);
                if (e.kind() != 0xC0 && e.kind() != 0xD0) body.push_back(e.data2);
                continue;
            }
            // The reader drops its running status here too; without this reset the next channel
            // message could lack a status byte that the reader needs.
            running = 0;
            body.push_back(e.status);
            if (e.isMeta()) body.push_back(e.data1);
            putVlq(body, static_cast<uint32_t>(e.payload.size()));
            body.insert(body.end(), e.payload.begin(), e.payload.end());
        }
        const bool ended =
            !track.events.empty() && track.events.back().isMeta() && track.events.back().data1 == kMetaEndOfTrack;
        // A delta of 0, the meta status, its type and an empty payload. It goes into the body
        // before the length is taken, so the chunk length covers it.
        if (!ended) body.insert(body.end(), {0x00, 0xFF, kMetaEndOfTrack, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBe32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}
