#pragma once
// Standard MIDI File reading and writing (formats 0 and 1).
//
// The reader never trusts a length or a count: every read is checked against
// the end of its chunk and of the file, and the first problem ends the read
// with a located message "NAME: track T, tick K: what" (tracks counted from
// 1 in file order, ticks absolute from the start of the track).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MidiEvent {
    uint64_t tick = 0;             // absolute tick within its track
    uint8_t status = 0;            // 0x80..0xEF channel message, 0xF0/0xF7 SysEx, 0xFF meta
    uint8_t data1 = 0;             // channel messages: first data byte; meta: the meta type
    uint8_t data2 = 0;             // channel messages with two data bytes: the second
    std::vector<uint8_t> payload;  // meta and SysEx data, without the length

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
};

// Meta event types the song tools use.
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTimeSignature = 0x58;

// Reads a file image. On failure returns false and sets `error`; `out` is
// then unspecified. `name` is the file name used in the message.
bool midiFileRead(const uint8_t* bytes, size_t size, const std::string& name, MidiFile& out, std::string& error);

// Writes the file. Each track's events must be in tick order, each at most
// 2^28 - 1 ticks after the one before (the longest delta time); an End of Track
// event is appended to a track that does not end with one. Channel messages
// use running status between consecutive messages of the same status.
std::vector<uint8_t> midiFileWrite(const MidiFile& file);

// "NAME: track T, tick K: what", the located message form of the reader.
std::string midiLocation(const std::string& name, size_t track, uint64_t tick);
