/*
 * Reads and writes Standard MIDI Files. Scanning checks the header and chunks, sets up an event
 * reader for each track and runs a copy of it to the end, so a malformed event is reported before
 * any events are handed out. Reading a whole file builds on that scan and walks the tracks again
 * to store their events. The readers point into the caller's bytes, which must outlive them.
 * Writing goes the other way: for each track begin, add events in tick order, end, and finally
 * take the bytes.
 */
#include "songs/midi_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::string hexByte(uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", b);
    return s;
}

// Bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not overflow a
// signed int.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

MidiTrackEvents::MidiTrackEvents(const uint8_t* begin, const uint8_t* end, std::string where)
    : pos_(begin), end_(end), where_(std::move(where)) {}

// Marks the reader as finished, so a later next() returns false. That call also clears the error
// text, so read it after the first false.
bool MidiTrackEvents::fail(std::string& error, const std::string& what) {
    error = where_ + ", tick " + std::to_string(tick_) + ": " + what;
    done_ = true;
    return false;
}

// Variable-length quantity: 7 bits per byte, high bit = more follows, at
// most 4 bytes (28 bits) in a standard file.
bool MidiTrackEvents::readVlq(uint32_t& value, const char* what, std::string& error) {
    // For example 0x81 0x48 gives 1, then 1 * 128 + 72 = 200.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ == end_) return fail(error, std::string(what) + " runs past the end of the track");
        const uint8_t b = *pos_++;
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return fail(error, std::string(what) + " is longer than 4 bytes");
}

bool MidiTrackEvents::readPayload(MidiEvent& e, bool keep, const char* what, std::string& error) {
    uint32_t length;
    if (!readVlq(length, what, error)) return false;
    const size_t left = static_cast<size_t>(end_ - pos_);
    // Compared as a count of bytes left, before the pointer moves, so pos_ never passes end_.
    if (length > left) {
        return fail(error, std::string(what) + " " + std::to_string(length) + " runs past the end of the track (" +
                               std::to_string(left) + " bytes left)");
    }
    // Without keep the bytes are still stepped over, so a counting pass sees the same events as a
    // storing one.
    if (keep) e.payload.assign(pos_, pos_ + length);
    pos_ += length;
    return true;
}

// False means either the end of the track or a failure; only a non-empty error tells them apart.
bool MidiTrackEvents::next(MidiEvent& e, std::string& error, bool keepPayload) {
    error.clear();
    if (done_ || pos_ == end_) return false;
    uint32_t delta;
    if (!readVlq(delta, "delta time", error)) return false;
    // Deltas are summed, so events carry absolute ticks.
    tick_ += delta;
    if (pos_ == end_) return fail(error, "event missing after its delta time");
    e = MidiEvent{};
    e.tick = tick_;
    // Only peeked at: under running status this byte is already the first data byte and must be
    // left for the loop below.
    const uint8_t first = *pos_;
    if (first < 0x80) {
        if (!running_) {
            return fail(error, "bad running status: data byte " + hexByte(first) + " with no channel status in effect");
        }
        // Older sequencers keep running status across meta and SysEx events,
        // which the format says cancel it; the intent is plain.
        if (crossed_ && !runningAcross_) runningAcross_ = tick_;
        // The first crossing's tick is kept for the scan's warning; the message itself is read as
        // usual.
        e.status = running_;
    } else {
        e.status = first;
        ++pos_;
    }
    if (e.status < 0xF0) {
        running_ = e.status;
        crossed_ = false;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        const int count = (e.kind() == 0xC0 || e.kind() == 0xD0) ? 1 : 2;
        uint8_t data[2] = {0, 0};
        for (int i = 0; i < count; ++i) {
            if (pos_ == end_) return fail(error, "message " + hexByte(e.status) + " cut off by the end of the track");
            if (*pos_ >= 0x80) {
                return fail(error, "message " + hexByte(e.status) + " has status byte " + hexByte(*pos_) +
                                       " where a data byte belongs");
            }
            data[i] = *pos_++;
        }
        e.data1 = data[0];
        e.data2 = data[1];
    } else if (e.status == 0xF0 || e.status == 0xF7) {
        // running_ itself is kept, so that a data byte after this event can still be read with the
        // old status.
        crossed_ = running_ != 0;  // SysEx cancels running status (see above)
        if (!readPayload(e, keepPayload, "SysEx length", error)) return false;
    } else if (e.status == 0xFF) {
        crossed_ = running_ != 0;  // meta events cancel running status (see above)
        if (pos_ == end_) return fail(error, "meta event cut off before its type");
        e.data1 = *pos_++;
        if (!readPayload(e, keepPayload, "meta event length", error)) return false;
    } else {
        return fail(error, "status byte " + hexByte(e.status) + " cannot appear in a file");
    }
    // Anything after End of Track is not part of the track.
    if (e.isMeta() && e.data1 == kMetaEndOfTrack) done_ = true;
    return true;
}

namespace {

// Groups of 7 bits are collected lowest first and written in reverse, with the high bit on all but
// the last: 200 becomes 0x81 0x48. Zero still yields one byte, thanks to the do loop.
void putVlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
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

bool midiFileScan(const uint8_t* bytes, size_t size, const std::string& name, MidiFileEvents& out, std::string& error) {
    out = MidiFileEvents{};
    const std::string header = name + ": header: ";
    // The size test comes first, so the fixed header fields can be read below without further
    // checks.
    if (size < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd') {
        error = header + "not a Standard MIDI File (no 14-byte MThd chunk at the start)";
        return false;
    }
    const uint32_t headerLength = be32(bytes + 4);
    // A header longer than 6 bytes is accepted, and its extra bytes are skipped when pos is set.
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
    // The high bit marks a division given in SMPTE frames rather than ticks per quarter.
    if (out.division & 0x8000) {
        error = header + "SMPTE time division is not supported (ticks per quarter note needed)";
        return false;
    }
    if (out.division == 0) {
        error = header + "time division 0 ticks per quarter note";
        return false;
    }
    size_t pos = 8 + static_cast<size_t>(headerLength);
    // Only MTrk chunks count towards the total, so skipped chunks do not use up a track number.
    // The loop ends because each pass moves on by at least 8 bytes or fails, and bytes after the
    // last track are ignored.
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
        // left is at least 8 here, so the subtraction cannot wrap; passing this test also keeps
        // pos within size for the next pass.
        if (length > left - 8) {
            error = where + ", tick 0: truncated chunk: length " + std::to_string(length) +
                    " runs past the end of the file (" + std::to_string(left - 8) + " bytes left)";
            return false;
        }
        const bool isTrack =
            bytes[pos] == 'M' && bytes[pos + 1] == 'T' && bytes[pos + 2] == 'r' && bytes[pos + 3] == 'k';
        pos += 8;
        if (isTrack) {  // other chunk types are skipped, as the format asks
            out.tracks.emplace_back(bytes + pos, bytes + pos + length, where);
            // Walking a copy leaves the stored reader at the start of its track.
            MidiTrackEvents check = out.tracks.back();
            MidiEvent e;
            while (check.next(e, error, false)) {
            }
            if (!error.empty()) return false;
            // Only the first such track is reported.
            if (check.runningAcross() && out.warning.empty()) {
                out.warning = where + ", tick " + std::to_string(*check.runningAcross()) +
                              ": running status carried across a meta or SysEx event, which cancels it: read as the "
                              "sequencer meant it";
            }
        }
        pos += length;
    }
    return true;
}

bool midiFileRead(const uint8_t* bytes, size_t size, const std::string& name, MidiFile& out, std::string& error) {
    out = MidiFile{};
    MidiFileEvents scan;
    if (!midiFileScan(bytes, size, name, scan, error)) return false;
    out.format = scan.format;
    out.division = scan.division;
    out.warning = scan.warning;
    out.tracks.resize(scan.tracks.size());
    for (size_t t = 0; t < scan.tracks.size(); ++t) {
        // Counted first, so that the events take just their room.
        MidiTrackEvents counter = scan.tracks[t];
        // The scan has already walked these events without error, so both loops stop only at the
        // end of the track. The second uses up the scan's own reader, and moving from e is fine
        // because next() resets it.
        MidiEvent e;
        size_t count = 0;
        while (counter.next(e, error, false)) ++count;
        out.tracks[t].events.reserve(count);
        while (scan.tracks[t].next(e, error)) out.tracks[t].events.push_back(std::move(e));
    }
    return true;
}

// One block holds the length, then the bytes; an empty payload is a null pointer with no
// allocation.
void MidiPayload::assign(const uint8_t* first, const uint8_t* last) {
    const auto n = static_cast<uint32_t>(last - first);
    uint8_t* block = nullptr;
    if (n != 0) {
        block = new uint8_t[kHead + n];
        std::memcpy(block, &n, kHead);
        std::copy(first, last, block + kHead);
    }
    // Freed only after the copy, so the source may lie in the old block, and a failed allocation
    // leaves the old payload intact.
    delete[] block_;
    block_ = block;
}

size_t MidiPayload::size() const {
    uint32_t n = 0;
    if (block_) std::memcpy(&n, block_, kHead);
    return n;
}

bool MidiPayload::operator==(const MidiPayload& other) const {
    // Sizes are compared first, because the element comparison reads as many bytes from other as
    // this payload has.
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

MidiFileWriter::MidiFileWriter(uint16_t format, uint16_t tracks, uint16_t division) {
    out_ = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    for (uint16_t v : {format, tracks, division}) {
        out_.push_back(static_cast<uint8_t>(v >> 8));
        out_.push_back(static_cast<uint8_t>(v));
    }
}

// The length is written as zeros and filled in by endTrack. Clearing running_ makes the track's
// first channel message write its status.
void MidiFileWriter::beginTrack() {
    out_.insert(out_.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    trackStart_ = out_.size();
    prev_ = 0;
    running_ = 0;
    ended_ = false;
}

void MidiFileWriter::add(const MidiEvent& e) {
    // Ticks must not go down within a track, since the delta is stored unsigned.
    putVlq(out_, static_cast<uint32_t>(e.tick - prev_));
    prev_ = e.tick;
    ended_ = e.isMeta() && e.data1 == kMetaEndOfTrack;
    if (e.status < 0xF0) {
        // A status equal to the previous one is left out: a second 0x90 note costs only its delta
        // and two data bytes.
        if (e.status != running_) out_.push_back(e.status);
        running_ = e.status;
        out_.push_back(e.data1);
        if (e.kind() != 0xC0 && e.kind() != 0xD0) out_.push_back(e.data2);
        return;
    }
    // Meta and SysEx events cancel running status, so the next channel message must write its
    // status again.
    running_ = 0;
    out_.push_back(e.status);
    if (e.isMeta()) out_.push_back(e.data1);
    putVlq(out_, static_cast<uint32_t>(e.payload.size()));
    out_.insert(out_.end(), e.payload.begin(), e.payload.end());
}

void MidiFileWriter::endTrack() {
    // Added only when the last event was not already End of Track. Tracks read from a file usually
    // bring their own, which next() returns like other events.
    if (!ended_) out_.insert(out_.end(), {0x00, 0xFF, kMetaEndOfTrack, 0x00});
    const auto length = static_cast<uint32_t>(out_.size() - trackStart_);
    // Stored big-endian in the four bytes just before the track data.
    for (int b = 0; b < 4; ++b) out_[trackStart_ - 4 + b] = static_cast<uint8_t>(length >> (24 - 8 * b));
}

std::vector<uint8_t> midiFileWrite(const MidiFile& file) {
    MidiFileWriter writer(file.format, static_cast<uint16_t>(file.tracks.size()), file.division);
    for (const MidiTrack& track : file.tracks) {
        writer.beginTrack();
        for (const MidiEvent& e : track.events) writer.add(e);
        writer.endTrack();
    }
    return writer.take();
}
