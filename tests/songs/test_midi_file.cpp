/*
 * Checks the Standard MIDI File reader and writer on inputs small enough to trace by hand. The
 * reader tests feed hand-assembled bytes to midiFileRead, so a fault in midiFileWrite cannot hide
 * one in the reader. The last two tests go the other way: they fill a MidiFile in memory, write
 * it, and read back the whole result or cut-off copies of it. Malformed input is checked against
 * the full error text, so rewording a message in the reader breaks these tests. Locations in those
 * texts count tracks from 1 and give the tick reached.
 */
#include "songs/midi_file.h"

#include <gtest/gtest.h>

#include "songs/song_tools_helpers.h"

namespace {

// A file with one track whose body is `body` (End of Track not added).
std::vector<uint8_t> oneTrackFile(const std::vector<uint8_t>& body, uint32_t declaredLength) {
    // The header holds chunk length 6, format 0, one track and 96 ticks a quarter, all big-endian,
    // followed by the track chunk's tag.
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    // The four length bytes go out highest first, so 40 becomes 0, 0, 0, 40. The length is written
    // as given, even where it disagrees with the body.
    for (int s = 24; s >= 0; s -= 8) f.push_back(uint8_t(declaredLength >> s));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Declares the body's true length, so whatever error a case provokes comes from the track's
// contents and not from the chunk size.
std::vector<uint8_t> oneTrackFile(const std::vector<uint8_t>& body) {
    return oneTrackFile(body, static_cast<uint32_t>(body.size()));
}

// Returns the message of a read that has to fail. If the read succeeds, the expectation records a
// failure but the test carries on, and the text comparison still runs.
std::string readError(const std::vector<uint8_t>& bytes) {
    MidiFile file;
    std::string error;
    EXPECT_FALSE(midiFileRead(bytes.data(), bytes.size(), "x.mid", file, error));
    return error;
}

TEST(MidiFile, ReadsRunningStatusMetaAndSysEx) {
    // Note on 60, running status note on 62 after 0x81 0x00 (128 ticks),
    // a SysEx, a tempo meta, a program change, then End of Track and junk.
    const std::vector<uint8_t> body = {0x00, 0x90, 60,   100,  0x81, 0x00, 62,   0,    0x00, 0xF0,
                                       0x02, 0x7E, 0xF7, 0x10, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                       0x00, 0xC3, 0x05, 0x00, 0xFF, 0x2F, 0x00, 0x12, 0x34};
    MidiFile file;
    std::string error;
    const auto bytes = oneTrackFile(body);
    ASSERT_TRUE(midiFileRead(bytes.data(), bytes.size(), "x.mid", file, error)) << error;
    EXPECT_EQ(file.division, 96);
    ASSERT_EQ(file.tracks.size(), 1u);
    const auto& ev = file.tracks[0].events;
    // Two notes, the SysEx, the tempo, the program change and End of Track make six. The bytes
    // 0x12 0x34 lie within the declared chunk length but come after End of Track, so they must not
    // turn into events.
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[1].status, 0x90);
    EXPECT_EQ(ev[1].data1, 62);
    // Each delta byte gives 7 bits, the top bit meaning that more follow: 0x81 0x00 is 1 * 128 + 0
    // = 128.
    EXPECT_EQ(ev[1].tick, 128u);
    EXPECT_EQ(ev[2].status, 0xF0);
    // The payload is 0x7E 0xF7: the closing 0xF7 counts in the SysEx length and is kept, while the
    // length byte is not.
    EXPECT_EQ(ev[2].payload.size(), 2u);
    EXPECT_EQ(ev[3].data1, kMetaTempo);
    // The SysEx has delta 0 and the tempo 0x10, so 128 + 0 + 16 = 144.
    EXPECT_EQ(ev[3].tick, 144u);
    EXPECT_EQ(ev[4].status, 0xC3);
    EXPECT_EQ(ev[4].data1, 5);
    EXPECT_EQ(ev[5].data1, kMetaEndOfTrack);
}

TEST(MidiFile, MalformedFilesGiveLocatedErrors) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Lengths use the same 7-bit coding as delta times: 0x8F 0x7F is 15 * 128 + 127 = 2047. A
    // delta is refused once its fourth byte still has the top bit set. The last two headers
    // declare no tracks, so only the division or the format can be at fault.
    const std::vector<Case> cases = {
        {"truncated chunk", oneTrackFile({0x00, 0x90, 60, 100}, 40),
         "x.mid: track 1, tick 0: truncated chunk: length 40 runs past the end of the file (4 bytes left)"},
        {"bad running status", oneTrackFile({0x00, 0x3C, 0x40}),
         "x.mid: track 1, tick 0: bad running status: data byte 0x3C with no channel status in effect"},
        {"meta length past the end", oneTrackFile({0x00, 0x90, 60, 100, 0x0A, 0xFF, 0x01, 0x20, 'a'}),
         "x.mid: track 1, tick 10: meta event length 32 runs past the end of the track (1 bytes left)"},
        {"SysEx length past the end", oneTrackFile({0x03, 0xF0, 0x8F, 0x7F}),
         "x.mid: track 1, tick 3: SysEx length 2047 runs past the end of the track (0 bytes left)"},
        {"message cut off", oneTrackFile({0x00, 0x90, 60}),
         "x.mid: track 1, tick 0: message 0x90 cut off by the end of the track"},
        {"status byte as data", oneTrackFile({0x00, 0xB0, 0x07, 0x90}),
         "x.mid: track 1, tick 0: message 0xB0 has status byte 0x90 where a data byte belongs"},
        {"delta too long", oneTrackFile({0x81, 0x80, 0x80, 0x80, 0x00}),
         "x.mid: track 1, tick 0: delta time is longer than 4 bytes"},
        {"delta cut off", oneTrackFile({0x00, 0xC0, 0x01, 0x81}),
         "x.mid: track 1, tick 0: delta time runs past the end of the track"},
        {"system common status", oneTrackFile({0x00, 0xF2, 0x00, 0x00}),
         "x.mid: track 1, tick 0: status byte 0xF2 cannot appear in a file"},
        {"missing track",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0},
         "x.mid: track 2, tick 0: missing, the file ends after 1 of 2 tracks"},
        {"not a MIDI file",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "x.mid: header: not a Standard MIDI File (no 14-byte MThd chunk at the start)"},
        {"SMPTE division",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0xE7, 0x28},
         "x.mid: header: SMPTE time division is not supported (ticks per quarter note needed)"},
        {"format 2",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 0, 0, 96},
         "x.mid: header: format 2 is not supported (only 0 and 1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(readError(c.bytes), c.message) << c.what;
}

// Older sequencers keep running status across meta and SysEx events: the
// reader takes the data bytes as the channel message before them, and says
// once, at the first place, that it did.
TEST(MidiFile, RunningStatusAcrossMetaAndSysExIsReadWithOneWarning) {
    const std::vector<uint8_t> bytes =
        oneTrackFile({0x00, 0x90, 60,   100,  0x05, 0xFF, 0x01, 0x00, 0x02, 60, 0,  // meta
                      0x03, 0xF0, 0x01, 0xF7, 0x00, 62,   100,                      // SysEx
                      0x01, 0xFF, 0x2F, 0x00});
    MidiFile file;
    std::string error;
    ASSERT_TRUE(midiFileRead(bytes.data(), bytes.size(), "x.mid", file, error)) << error;
    ASSERT_EQ(file.tracks[0].events.size(), 6u);
    const MidiEvent& off = file.tracks[0].events[2];
    // The empty text event sits at tick 5 and the bare data bytes follow 2 ticks later, so the
    // carried status is first used at tick 7.
    EXPECT_EQ(off.tick, 7u);
    EXPECT_EQ(off.status, 0x90);
    EXPECT_EQ(off.data1, 60);
    EXPECT_EQ(off.data2, 0);
    EXPECT_EQ(file.tracks[0].events[4].status, 0x90);
    EXPECT_EQ(file.tracks[0].events[4].data1, 62);
    // The note on 62 after the SysEx carries the status a second time, at tick 10, yet the warning
    // still names only tick 7.
    EXPECT_EQ(file.warning,
              "x.mid: track 1, tick 7: running status carried across a meta or SysEx event, which cancels it: read "
              "as the sequencer meant it");
    // With a status byte after the meta event nothing is said.
    const std::vector<uint8_t> plain =
        oneTrackFile({0x00, 0x90, 60, 100, 0x05, 0xFF, 0x01, 0x00, 0x02, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    ASSERT_TRUE(midiFileRead(plain.data(), plain.size(), "x.mid", file, error)) << error;
    // The same MidiFile still held the warning of the read before, so this also checks that a new
    // read clears it.
    EXPECT_EQ(file.warning, "");
}

TEST(MidiFile, EveryPrefixOfAFileIsReadSafely) {
    MidiFile file;
    file.tracks.resize(2);
    file.tracks[0].events = {midiTempo(0, 400000), midiMetaEvent(3, 0x01, {'h', 'i'})};
    // A delta of 200000 takes three bytes, so some of the cuts below fall inside a delta time.
    file.tracks[1].events = {midiChannelEvent(0, 0x91, 60, 100), midiChannelEvent(200000, 0x81, 60, 64),
                             midiChannelEvent(200000, 0xE1, 0, 64)};
    const auto bytes = midiFileWrite(file);
    // Every cut-off copy is refused with a message (chunk lengths and the
    // track count promise more than it holds); the whole file reads.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        MidiFile out;
        std::string error;
        // The copy holds just n bytes, so the reader is never handed the rest of the file. At n =
        // 0 it is empty, and only the full size may succeed.
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const bool ok = midiFileRead(prefix.data(), prefix.size(), "p.mid", out, error);
        EXPECT_EQ(ok, n == bytes.size()) << n;
        if (!ok) {
            EXPECT_EQ(error.rfind("p.mid: ", 0), 0u) << n << ": " << error;
        }
    }
}

TEST(MidiFile, WriteThenReadKeepsEveryEvent) {
    MidiFile file;
    file.division = 480;
    file.tracks.resize(2);
    file.tracks[0].events = {midiTempo(0, 500000), midiMetaEvent(0, kMetaTimeSignature, {3, 2, 24, 8})};
    // Events that share a tick must keep their order. The jump from tick 5 to 0x0FFFFFFF needs a
    // four-byte delta, the longest the format allows.
    file.tracks[1].events = {midiChannelEvent(0, 0xC2, 7),
                             midiChannelEvent(0, 0xB2, 7, 100),
                             midiChannelEvent(0, 0xB2, 1, 3),
                             midiChannelEvent(5, 0x92, 60, 1),
                             midiChannelEvent(0x0FFFFFFF, 0x82, 60, 64),
                             midiChannelEvent(0x0FFFFFFF, 0xD2, 9)};
    const auto bytes = midiFileWrite(file);
    MidiFile back;
    std::string error;
    ASSERT_TRUE(midiFileRead(bytes.data(), bytes.size(), "w.mid", back, error)) << error;
    EXPECT_EQ(back.division, 480);
    ASSERT_EQ(back.tracks.size(), 2u);
    for (size_t t = 0; t < 2; ++t) {
        const auto& in = file.tracks[t].events;
        const auto& out = back.tracks[t].events;
        ASSERT_EQ(out.size(), in.size() + 1) << t;  // plus End of Track
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(out[i].tick, in[i].tick);
            EXPECT_EQ(out[i].status, in[i].status);
            EXPECT_EQ(out[i].data1, in[i].data1);
            // Program change and channel pressure have a single data byte, so data2 is not in the
            // file and cannot be compared.
            if (in[i].kind() != 0xC0 && in[i].kind() != 0xD0) {
                EXPECT_EQ(out[i].data2, in[i].data2);
            }
            EXPECT_EQ(out[i].payload, in[i].payload);
        }
    }
    // Running status: the second controller of track 2 carries no status byte.
    const std::vector<uint8_t> controllers = {0xB2, 7, 100, 0x00, 1, 3};
    // The 0x00 in the pattern is the delta between the two controllers; a repeated 0xB2 after it
    // would break the match. Reading back alone would not show this, since both forms give the
    // same events.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), controllers.begin(), controllers.end()), bytes.end());
}

}  // namespace
