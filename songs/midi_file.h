#pragma once
// Standard MIDI File reading and writing (formats 0 and 1).
//
// The reader never trusts a length or a count: every read is checked against
// the end of its chunk and of the file, and the first problem ends the read
// with a located message "NAME: track T, tick K: what" (tracks counted from
// 1 in file order, ticks absolute from the start of the track).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// The data of a meta or SysEx event: bytes of its own behind one pointer
// (most events have none; the length is kept in front of the bytes), so
// that an event takes 24 bytes.
class MidiPayload {
public:
    MidiPayload() = default;
    MidiPayload(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    MidiPayload(const std::vector<uint8_t>& bytes) { assign(bytes.data(), bytes.data() + bytes.size()); }
    MidiPayload(const MidiPayload& other) { assign(other.begin(), other.end()); }
    MidiPayload(MidiPayload&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    MidiPayload& operator=(MidiPayload other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~MidiPayload() { delete[] block_; }

    void assign(const uint8_t* first, const uint8_t* last);
    size_t size() const;
    bool empty() const { return block_ == nullptr; }
    const uint8_t* data() const { return block_ ? block_ + kHead : nullptr; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }
    uint8_t operator[](size_t i) const { return data()[i]; }
    bool operator==(const MidiPayload& other) const;

private:
    static constexpr size_t kHead = 4;  // the length, 32-bit, in front of the bytes
    uint8_t* block_ = nullptr;          // null for no bytes
};

struct MidiEvent {
    uint64_t tick = 0;    // absolute tick within its track
    MidiPayload payload;  // meta and SysEx data, without the length
    uint8_t status = 0;   // 0x80..0xEF channel message, 0xF0/0xF7 SysEx, 0xFF meta
    uint8_t data1 = 0;    // channel messages: first data byte; meta: the meta type
    uint8_t data2 = 0;    // channel messages with two data bytes: the second

    uint8_t kind() const { return status & 0xF0; }     // 0x80..0xE0 for channel messages
    uint8_t channel() const { return status & 0x0F; }  // 0..15 for channel messages
    bool isMeta() const { return status == 0xFF; }
};

struct MidiTrack {
    std::vector<MidiEvent> events;  // in file order, ticks never decreasing
};

struct MidiFile {
    uint16_t format = 1;
    uint16_t division = 128;  // ticks per quarter note (bit 15 clear)
    std::vector<MidiTrack> tracks;
    std::string warning;  // what the reader accepted against the format, located; empty: nothing
};

// Meta event types the song tools use.
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTimeSignature = 0x58;

// Reads a file image. On failure returns false and sets `error`; `out` is
// then unspecified. `name` is the file name used in the message.
bool midiFileRead(const uint8_t* bytes, size_t size, const std::string& name, MidiFile& out, std::string& error);

// One track's events decoded one at a time from the file's bytes (which
// must outlive it), for readers that need not hold a whole file.
class MidiTrackEvents {
public:
    MidiTrackEvents(const uint8_t* begin, const uint8_t* end, std::string where);
    // The next event (without its payload unless `keepPayload`): true, or
    // false at the track's end (nothing after End of Track counts) and on
    // a fault, which `error` then names ("NAME: track T, tick K: what").
    bool next(MidiEvent& e, std::string& error, bool keepPayload = true);
    // The first tick where running status went on across a meta or SysEx
    // event (which cancel it in the format; older sequencers keep it and the
    // reader accepts that), among the events read so far.
    std::optional<uint64_t> runningAcross() const { return runningAcross_; }

private:
    bool fail(std::string& error, const std::string& what);
    bool readVlq(uint32_t& value, const char* what, std::string& error);
    bool readPayload(MidiEvent& e, bool keep, const char* what, std::string& error);

    const uint8_t* pos_;
    const uint8_t* end_;
    std::string where_;  // "NAME: track T"
    uint64_t tick_ = 0;
    uint8_t running_ = 0;   // 0: no running status in effect
    bool crossed_ = false;  // a meta or SysEx event came since the running status was set
    std::optional<uint64_t> runningAcross_;
    bool done_ = false;
};

// A file checked as midiFileRead checks it, every event of it, without
// holding its events: the header and a reader at the start of each track.
struct MidiFileEvents {
    uint16_t format = 1;
    uint16_t division = 128;
    std::vector<MidiTrackEvents> tracks;
    std::string warning;  // as MidiFile's
};
bool midiFileScan(const uint8_t* bytes, size_t size, const std::string& name, MidiFileEvents& out, std::string& error);

// Writes the file. Each track's events must be in tick order, each at most
// 2^28 - 1 ticks after the one before (the longest delta time); an End of Track
// event is appended to a track that does not end with one. Channel messages
// use running status between consecutive messages of the same status.
std::vector<uint8_t> midiFileWrite(const MidiFile& file);

// The same, one event at a time, straight into the file's bytes: for
// writers that make their events in order and need not hold them.
class MidiFileWriter {
public:
    MidiFileWriter(uint16_t format, uint16_t tracks, uint16_t division);
    void beginTrack();
    void add(const MidiEvent& e);
    void endTrack();  // appends End of Track unless the last event was one
    // The bytes written; the writer is empty afterwards.
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
    size_t trackStart_ = 0;  // where the open track's length goes
    uint64_t prev_ = 0;
    uint8_t running_ = 0;
    bool ended_ = false;
};

// "NAME: track T, tick K: what", the located message form of the reader.
std::string midiLocation(const std::string& name, size_t track, uint64_t tick);

static_assert(sizeof(MidiEvent) <= 24,
              "an event of a score held in memory takes 24 bytes at most (16 with 32-bit pointers)");
