// Score and bank -> song image: the mapping of MIDI events, and the checks.
#include "songs/song_compile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "songs/bank.h"
#include "songs/song_parse.h"
#include "songs/song_tools_helpers.h"
#include "songs/sustain_pedal.h"

namespace {

// The denominator is given as a power of two, as MIDI stores it: sig(100, 6, 3, 4) is 6/8. The 24
// is the MIDI clocks per metronome click, bb the number of 32nd notes in a quarter, which ends up
// in GlobalEvent's third.
MidiEvent sig(uint64_t tick, uint8_t num, uint8_t power, uint8_t bb = 8) {
    return midiMetaEvent(tick, kMetaTimeSignature, {num, power, 24, bb});
}

// The result of one compile call. The song is filled only when ok is true, so tests assert ok
// before they look at it.
struct Compiled {
    bool ok;
    SongData song;
    std::vector<uint8_t> image;
    std::vector<std::string> errors, warnings;
};

// Runs the whole way through bytes: the score is written as a MIDI file, compiled, and the image
// read back with songParse. Tests thus compare what a reader of the image gets, not the compiler's
// inner state.
Compiled compile(const MidiFile& file, const std::string& bank) {
    Compiled c;
    c.ok = compileSong(midiFileWrite(file), "score.mid", bank, "bank.toml", c.image, c.errors, c.warnings);
    std::string error;
    if (c.ok) {
        // EXPECT, because GoogleTest's ASSERT macros return without a value and so cannot be used
        // in a function that returns one.
        EXPECT_TRUE(songParse(c.image, c.song, error)) << error;
    }
    return c;
}

// A type 1 file: a tempo track and one track per list of events given.
MidiFile score(std::vector<MidiEvent> tempoTrack, std::vector<std::vector<MidiEvent>> tracks) {
    MidiFile f;
    // Ticks per quarter note; a test that needs another division sets it on the returned file.
    f.division = 96;
    // Messages count tracks from 1, so the tempo track is track 1 and the first list in tracks is
    // track 2. The arguments are taken by value, which lets a caller use the same list of notes in
    // several scores.
    f.tracks.push_back({std::move(tempoTrack)});
    for (auto& t : tracks) f.tracks.push_back({std::move(t)});
    return f;
}

// What a and b hold depends on the list: key and velocity for notes, the two data bytes for bends,
// and for programs and controllers the value in a with b left at 0. Order counts, also among
// events of one tick.
bool sameEvents(const std::vector<ChannelEvent>& a, const std::vector<ChannelEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].tick != b[i].tick || a[i].a != b[i].a || a[i].b != b[i].b) return false;
    return true;
}

// Printed when a comparison fails, since sameEvents itself tells only that the lists differ.
std::string dump(const std::vector<ChannelEvent>& list) {
    std::string s;
    for (const ChannelEvent& e : list)
        s += "(" + std::to_string(e.tick) + " " + std::to_string(e.a) + " " + std::to_string(e.b) + ")";
    return s;
}

// Programs 0 to 2 have patches, so a score that selects any other one is an error. Spelled out, as
// tests below edit lines such as "env2-decay = 0" in it.
const std::string kBank = bankWrite(testBank({0, 1, 2}), BankStyle::SpelledOut);

// Two tracks both play on channel 1, so their events have to be merged by tick, with the earlier
// track first on a tie. Channel 3 gets a program change but no note and is dropped with a warning.
TEST(SongCompile, MapsTheScoreIntoLists) {
    const MidiFile file =
        score({midiTempo(0, 400000), sig(0, 3, 2), sig(100, 6, 3, 4), midiTempo(200, 300000), midiTempo(300, 250000),
               midiTempo(300, 200000), midiMetaEvent(310, 0x01, {'x'})},
              {{midiChannelEvent(0, 0xC0, 1), midiChannelEvent(0, 0x90, 60, 100), midiChannelEvent(5, 0xB0, 7, 90),
                midiChannelEvent(6, 0xB0, 10, 1), midiChannelEvent(6, 0xB0, 10, 2), midiChannelEvent(7, 0xE0, 1, 64),
                midiChannelEvent(8, 0xD0, 3), midiChannelEvent(10, 0x80, 60, 30), midiChannelEvent(15, 0x90, 62, 80),
                midiChannelEvent(20, 0x90, 62, 0), midiChannelEvent(20, 0xC0, 2)},
               {midiChannelEvent(0, 0xB0, 1, 11), midiChannelEvent(0, 0xC0, 0), midiChannelEvent(20, 0x90, 64, 1),
                midiChannelEvent(30, 0xC2, 1)}});
    const Compiled c = compile(file, kBank);
    ASSERT_TRUE(c.ok) << c.errors.front();
    EXPECT_EQ(c.song.timeDivision, 96u);
    // The ignored text event at tick 310 does not lengthen the song.
    EXPECT_EQ(c.song.songLength, 300u);  // the last global event; channel 3 has no notes
    // Each entry carries the complete state, so a change of tempo repeats the signature in effect
    // and the other way round. Tempo and signature at tick 0 join in one entry, while the two
    // tempos at tick 300 stay two entries in file order.
    const std::vector<GlobalEvent> globals = {{0, 400000, 3, 4, 8},
                                              {100, 400000, 6, 8, 4},
                                              {200, 300000, 6, 8, 4},
                                              {300, 250000, 6, 8, 4},
                                              {300, 200000, 6, 8, 4}};
    ASSERT_EQ(c.song.globals.size(), globals.size());
    for (size_t i = 0; i < globals.size(); ++i) {
        const GlobalEvent& g = c.song.globals[i];
        EXPECT_EQ(g.tick, globals[i].tick) << i;
        EXPECT_EQ(g.tempo, globals[i].tempo) << i;
        EXPECT_EQ(g.numerator, globals[i].numerator) << i;
        EXPECT_EQ(g.denominator, globals[i].denominator) << i;
        EXPECT_EQ(g.third, globals[i].third) << i;
    }
    const ChannelData& ch = c.song.channels[0];
    // Track 2 comes before track 3 at tick 0; the note off becomes velocity 0.
    EXPECT_TRUE(sameEvents(ch.notes, {{0, 60, 100}, {10, 60, 0}, {15, 62, 80}, {20, 62, 0}, {20, 64, 1}}))
        << dump(ch.notes);
    // Both program changes at tick 0 are kept; program 0 from the later track stands second.
    EXPECT_TRUE(sameEvents(ch.programs, {{0, 1, 0}, {0, 0, 0}, {20, 2, 0}})) << dump(ch.programs);
    EXPECT_TRUE(sameEvents(ch.bends, {{7, 1, 64}}));
    // Controller lists are indexed from 0 for controller 1, so controller 7 is found at index 6.
    EXPECT_TRUE(sameEvents(ch.controllers[0], {{0, 11, 0}}));
    EXPECT_TRUE(sameEvents(ch.controllers[6], {{5, 90, 0}}));
    EXPECT_TRUE(c.song.channels[2].notes.empty());
    // Ignored events are counted by kind and channel, giving one line for both pan events. The
    // order of the lines is part of the check.
    const std::vector<std::string> warnings = {
        "score.mid: channel pressure on channel 1: 1 ignored",
        "score.mid: pan (controller 10) on channel 1: 2 ignored",
        "score.mid: program, pitch-bend and controller events of channels without notes on channel 3: 1 ignored",
        "score.mid: text meta events: 1 ignored",
    };
    EXPECT_EQ(c.warnings, warnings);
}

// While controller 64 is at 64 or more, a note's end is kept back until the pedal goes up, the
// same key is struck again, or the track ends. Key 60 shows it: released at tick 10, it ends at
// tick 20, right before the new strike. The values 63 and 64 in the score test the border between
// up and down.
TEST(SongCompile, SustainPedalDelaysNoteEnds) {
    const MidiFile file = score(
        {},
        {{
            midiChannelEvent(0, 0xB1, 64, 127), midiChannelEvent(0, 0x91, 60, 100), midiChannelEvent(10, 0x81, 60, 0),
            midiChannelEvent(12, 0x91, 64, 90), midiChannelEvent(14, 0x91, 64, 0),
            midiChannelEvent(20, 0x91, 60, 70),  // struck again: its held end comes first
            midiChannelEvent(30, 0xB1, 64, 63),  // released: the end of 64
            midiChannelEvent(40, 0x81, 60, 0),   // pedal up: at once
            midiChannelEvent(50, 0xB1, 64, 64), midiChannelEvent(50, 0x91, 67, 1), midiChannelEvent(55, 0x81, 67, 0),
            midiMetaEvent(70, kMetaEndOfTrack, {}),  // still held when the file ends
        }});
    const Compiled c = compile(file, kBank);
    ASSERT_TRUE(c.ok) << c.errors.front();
    EXPECT_TRUE(sameEvents(
        c.song.channels[1].notes,
        {{0, 60, 100}, {12, 64, 90}, {20, 60, 0}, {20, 60, 70}, {30, 64, 0}, {40, 60, 0}, {50, 67, 1}, {70, 67, 0}}))
        << dump(c.song.channels[1].notes);
    // The pedal is worked into the note ends, so unlike pan it is not reported as ignored.
    EXPECT_TRUE(c.warnings.empty());
}

// The compiler holds every end a score releases under the pedal, however
// many: a plugin channel keeps kPedalHeldEnds and lets the oldest go early.
TEST(SongCompile, SustainPedalHoldsEveryEnd) {
    // More than twice what a plugin channel holds, so applying that limit here would show as ends
    // earlier than tick 2000.
    const int voices = 2 * kPedalHeldEnds + 3;
    std::vector<MidiEvent> events = {midiChannelEvent(0, 0xB0, 64, 127)};
    // All strikes have to come before the first release at tick 1000: striking key 60 again while
    // an end is held would let that end go early, as the test above shows. The releases in turn
    // have to stay below tick 2000, where the pedal goes up.
    for (int i = 0; i < voices; ++i) events.push_back(midiChannelEvent(1 + i, 0x90, 60, 100));
    for (int i = 0; i < voices; ++i) events.push_back(midiChannelEvent(1000 + i, 0x80, 60, 0));
    events.push_back(midiChannelEvent(2000, 0xB0, 64, 0));
    const Compiled c = compile(score({}, {events}), kBank);
    ASSERT_TRUE(c.ok) << c.errors.front();
    const std::vector<ChannelEvent>& notes = c.song.channels[0].notes;
    ASSERT_EQ(notes.size(), size_t(2 * voices));
    // The first half of the list is the strikes, the second half the ends, each of them moved to
    // the tick of the pedal's release.
    for (size_t i = voices; i < notes.size(); ++i) EXPECT_EQ(notes[i].tick, 2000u) << "end " << i - voices;
}

// A signature with zero beats and a song shorter than its last tempo change still compile; they
// matter only to a beat table made from the song.
TEST(SongCompile, BeatTableRemarksAreOnlyWarnings) {
    PatchBank bank = testBank({0});
    bank.songLength = 50;
    const MidiFile file = score({sig(0, 0, 2), midiTempo(100, 400000)},
                                {{midiChannelEvent(0, 0x90, 60, 100), midiChannelEvent(10, 0x80, 60, 0)}});
    const Compiled c = compile(file, bankWrite(bank));
    ASSERT_TRUE(c.ok) << c.errors.front();
    // The length in the bank replaces the one worked out from the score, even though the tempo
    // change at tick 100 lies behind it.
    EXPECT_EQ(c.song.songLength, 50u);
    const std::vector<std::string> warnings = {
        "score.mid: track 1, tick 0: time signature 0/4 has 0 steps per bar in the beat table, which counts bars only "
        "for 1 to 255",
        "bank.toml: [song] length 50 lies before the last tempo or time signature change (tick 100), so a beat table "
        "of the song would be enormous"};
    EXPECT_EQ(c.warnings, warnings);
}

// Goes through files, unlike the tests above: each case writes a score and a bank, and a case with
// errors must leave no song file. Several limits are tried on both sides, such as blocks of 4096
// and 4097 bytes.
TEST(SongCompile, ProblemsAreLocatedAndNothingIsWritten) {
    const std::vector<MidiEvent> notes = {midiChannelEvent(0, 0x90, 60, 100), midiChannelEvent(48, 0x80, 60, 0)};
    std::vector<MidiEvent> chord;
    // One status byte, 2 * 2100 data bytes and the end byte make the 4202 bytes the message names.
    // Tick 96 is clear of the shared notes at 0 and 48, so nothing else adds to the block.
    for (int i = 0; i < 2100; ++i) chord.push_back(midiChannelEvent(96, 0x95, static_cast<uint8_t>(i % 128), 1));
    // Blocks at their limit under running status: 1 + 2 * 2047 notes and the
    // end byte; two programs and 2046 notes (the second program goes out in
    // the next block); 2046 notes and another channel's controller, one byte over.
    const std::vector<MidiEvent> fullChord(chord.begin(), chord.begin() + 2047);
    // The first program change takes two bytes and the 2046 notes with status and end byte 4094,
    // together 4096. A second program in the same block would make it 4098.
    std::vector<MidiEvent> programsChord = {midiChannelEvent(96, 0xC5, 1), midiChannelEvent(96, 0xC5, 2)};
    programsChord.insert(programsChord.end(), chord.begin(), chord.begin() + 2046);
    const std::vector<MidiEvent> overChord(chord.begin(), chord.begin() + 2046);
    // The controller adds three bytes to 4094, giving 4097. The note at tick 97 is needed: without
    // it channel 7 has no notes, its controller would be dropped and the block would fit. One tick
    // later, it stays out of the block itself.
    const std::vector<MidiEvent> volume = {midiChannelEvent(96, 0xB6, 7, 100), midiChannelEvent(97, 0x96, 60, 1)};
    MidiFile slow = score({midiTempo(0, kMaxTempo)}, {notes, {midiChannelEvent(20000, 0x90, 61, 1)}});
    // With one tick per quarter note and the slowest tempo, a tick lasts about 429496.7 frames at
    // 44100 Hz. From the note end at 48 to tick 20000 that is 19952 ticks, or 8569317986 frames.
    // At division 96 the same distance would fit.
    slow.division = 1;
    PatchBank manyTexts = testBank({0});
    // One more than the 64 texts allowed.
    manyTexts.texts.assign(65, "a");
    PatchBank longText = testBank({0});
    longText.texts = {std::string(8183, 'a')};  // 4 + 4 + 8184 bytes
    PatchBank fitting = testBank({0});
    // One letter less than longText: 4 + 4 + 8183 = 8191 bytes, the most that is accepted.
    fitting.texts = {std::string(8182, 'a')};
    const std::string unknownParam = replaced(kBank, "env2-decay = 0\n", "env2-decay = 0\nenv2-hold = 3\n");
    const std::string value128 = replaced(kBank, "reverb-send = 0", "reverb-send = 128");
    // Leaves programs 9, 1 and 2, so a note played before any program change has no patch to fall
    // back on.
    const std::string noZero = replaced(kBank, "program = 0", "program = 9");

    struct Case {
        const char* what;
        std::vector<uint8_t> midi;
        std::string bank;
        std::vector<std::string> errors;  // empty: compiles
    };
    // Bank faults are expected with a line number taken from the edited text, score faults with
    // track and tick. The delta case puts its note 0x1000000 ticks after the note end at 48, one
    // more than the 24 bits of a delta time hold.
    const std::vector<Case> cases = {
        {"truncated chunk",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 1, 0, 0, 0x90},
         kBank,
         {"score.mid: track 1, tick 0: truncated chunk: length 256 runs past the end of the file (2 bytes left)"}},
        {"bad running status",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x60, 0x40, 0x40, 0x00},
         kBank,
         {"score.mid: track 1, tick 96: bad running status: data byte 0x40 with no channel status in effect"}},
        {"length past the end",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0,    0,    0,    1,    0,  96,
          'M', 'T', 'r', 'k', 0, 0, 0, 5, 0x00, 0xFF, 0x03, 0x7F, 'a'},
         kBank,
         {"score.mid: track 1, tick 0: meta event length 127 runs past the end of the track (1 bytes left)"}},
        {"unknown parameter",
         midiFileWrite(score({}, {notes})),
         unknownParam,
         {"bank.toml:" + std::to_string(lineOf(unknownParam, "env2-hold")) +
          ": patch 'patch 0' (program 0) voice: unknown parameter 'env2-hold'"}},
        {"value 128",
         midiFileWrite(score({}, {notes})),
         value128,
         {"bank.toml:" + std::to_string(lineOf(value128, "reverb-send = 128")) +
          ": patch 'patch 0' (program 0) channel 'reverb-send': value 128 is outside 0 to 127"}},
        {"program missing",
         midiFileWrite(score({}, {notes, {midiChannelEvent(40, 0xC0, 5)}})),
         kBank,
         {"score.mid: track 3, tick 40: channel 1 selects program 5, which has no patch in bank.toml"}},
        {"program 0 missing",
         midiFileWrite(score({}, {notes})),
         noZero,
         {"score.mid: track 2, tick 0: channel 1 plays a note before its first program change, so on program 0, "
          "which has no patch in bank.toml"}},
        {"tempo limit",
         midiFileWrite(score({midiTempo(0, kMaxTempo), midiTempo(96, kMaxTempo + 1)}, {notes})),
         kBank,
         {"score.mid: track 1, tick 96: tempo 9739155 us per quarter note is above the player's limit of 9739154"}},
        {"delta limit",
         midiFileWrite(score({}, {notes, {midiChannelEvent(48 + 0x1000000, 0x90, 61, 1)}})),
         kBank,
         {"score.mid: track 3, tick 16777264: channel 1 notes: 16777216 ticks after the previous event of the list "
          "(a delta time holds at most 16777215)"}},
        {"block limit",
         midiFileWrite(score({}, {notes, chord})),
         kBank,
         {"score.mid: track 3, tick 96: the events at this tick need a 4202-byte scheduler block, above the "
          "player's 4096"}},
        {"block of 4096 bytes", midiFileWrite(score({}, {notes, fullChord})), kBank, {}},
        {"block of 4096 bytes with two programs", midiFileWrite(score({}, {notes, programsChord})), kBank, {}},
        {"block one byte over",
         midiFileWrite(score({}, {notes, overChord, volume})),
         kBank,
         {"score.mid: track 4, tick 96: the events at this tick need a 4097-byte scheduler block, above the "
          "player's 4096"}},
        {"span limit",
         midiFileWrite(slow),
         kBank,
         {"score.mid: track 3, tick 20000: this event comes 8569317986 sample frames after the previous one at 44100 "
          "Hz, "
          "more than the player can count (2^32 - 1)"}},
        {"65 texts",
         midiFileWrite(score({}, {notes})),
         bankWrite(manyTexts),
         {"bank.toml:" + std::to_string(lineOf(bankWrite(manyTexts), "texts = [")) + ": 65 speech texts, at most 64"}},
        {"texts block",
         midiFileWrite(score({}, {notes})),
         bankWrite(longText),
         {"bank.toml:" + std::to_string(lineOf(bankWrite(longText), "texts = [")) +
          ": the speech texts take 8192 bytes in the song, at most 8191"}},
        {"texts block that fits", midiFileWrite(score({}, {notes})), bankWrite(fitting), {}},
        {"tempo meta of 2 bytes",
         midiFileWrite(score({midiMetaEvent(5, kMetaTempo, {1, 2})}, {notes})),
         kBank,
         {"score.mid: track 1, tick 5: tempo meta event of 2 bytes (3 needed)"}},
        {"signature 1/256",
         midiFileWrite(score({sig(0, 1, 8)}, {notes})),
         kBank,
         {"score.mid: track 1, tick 0: time signature denominator 2^8 does not fit a byte (at most 2^7)"}},
    };
    const auto dir = testTempDir("songc-errors");
    std::filesystem::create_directories(dir);
    const auto midiPath = dir / "score.mid", bankPath = dir / "bank.toml", outPath = dir / "song.bin";
    for (const Case& c : cases) {
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the compiler opens it. Binary mode keeps bytes equal to a newline
        // unchanged on Windows.
        std::ofstream(midiPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.midi.data()), static_cast<std::streamsize>(c.midi.size()));
        std::ofstream(bankPath, std::ios::binary) << c.bank;
        // A song left by an earlier case that compiled would make the check for a missing output
        // fail.
        std::filesystem::remove(outPath);
        std::vector<std::string> errors, warnings;
        const bool ok = compileSongToFile(midiPath.string(), bankPath.string(), outPath.string(), errors, warnings);
        EXPECT_EQ(ok, c.errors.empty()) << c.what;
        EXPECT_EQ(std::filesystem::exists(outPath), c.errors.empty()) << c.what;
        // Messages name the files as given; here they carry the directory.
        std::vector<std::string> expected;
        for (std::string e : c.errors) {
            // Both names are looked for in each message, since an error located in the score can
            // also mention the bank, as "has no patch in bank.toml" does.
            for (const char* file : {"score.mid", "bank.toml"}) {
                size_t at = 0;
                while ((at = e.find(file, at)) != std::string::npos) {
                    const std::string full = (dir / file).string();
                    e.replace(at, std::strlen(file), full);
                    // The full path ends in the very name searched for, so the search has to go on
                    // behind it; otherwise it would find the same name again and never finish.
                    at += full.size();
                }
            }
            expected.push_back(e);
        }
        // Compares the complete list, so an additional message fails the case just like a missing
        // one. For a case that compiles the list has to be empty.
        EXPECT_EQ(errors, expected) << c.what;
    }
    // The loop uses EXPECT throughout, so a failed case does not return early and leave the
    // directory behind.
    std::filesystem::remove_all(dir);
}

}  // namespace

// Which patch of the bank each program's record holds: with played
// programs only those, numbered anew in program order.
TEST(SongCompile, ProgramOriginsNameTheBankPatchOfEachRecord) {
    // Channel 1 plays on program 9 and channel 2 on program 2; the bank's program 5 is not used by
    // the score.
    const MidiFile file = score({}, {{midiChannelEvent(0, 0xC0, 9), midiChannelEvent(0, 0x90, 60, 100),
                                      midiChannelEvent(0, 0xC1, 2), midiChannelEvent(0, 0x91, 64, 100),
                                      midiChannelEvent(96, 0x80, 60, 0), midiChannelEvent(96, 0x81, 64, 0)}});
    // The different osc1-level values make the three records unequal, so a record taken from the
    // wrong patch is noticed.
    const std::string patches =
        "[[patch]]\nprogram = 2\nname = \"a\"\n[patch.voice]\nosc1-level = 11\n"
        "[[patch]]\nprogram = 5\nname = \"b\"\n[patch.voice]\nosc1-level = 22\n"
        "[[patch]]\nprogram = 9\nname = \"c\"\n[patch.voice]\nosc1-level = 33\n";
    const struct {
        const char* what;
        std::string bank;
        // The index is the program number in the song, the value the position in bank.patches, or
        // -1 for a program without a patch. With all programs, program 5 holds bank patch 1. With
        // played ones, 2 and 9 become 0 and 1 and hold bank patches 0 and 2.
        ProgramOrigins origins;
    } cases[] = {
        {"all programs", patches, {-1, -1, 0, -1, -1, 1, -1, -1, -1, 2}},
        {"played programs", "[song]\nprograms = \"played\"\n" + patches, {0, 2}},
    };
    for (const auto& c : cases) {
        PatchBank bank;
        std::vector<std::string> errors, warnings;
        ASSERT_TRUE(bankParse(c.bank, "bank.toml", bank, errors)) << c.what << ": " << errors.front();
        std::vector<uint8_t> image;
        ProgramOrigins origins;
        ASSERT_TRUE(compileSongWithBank(midiFileWrite(file), "score.mid", bank, "bank.toml", image, errors, warnings,
                                        nullptr, &origins))
            << c.what << ": " << errors.front();
        EXPECT_EQ(origins, c.origins) << c.what;
        SongData song;
        std::string error;
        ASSERT_TRUE(songParse(image, song, error)) << error;
        std::vector<std::vector<uint8_t>> records;
        ASSERT_TRUE(patchMapSplit(song.patchMap, records, error)) << error;
        // There has to be one origin for each record in the map, gaps included, before the loop
        // may index both lists together.
        ASSERT_EQ(records.size(), origins.size()) << c.what;
        for (size_t p = 0; p < origins.size(); ++p) {
            // A record with origin -1 only fills a gap, so the bank has no patch to compare it
            // with.
            if (origins[p] >= 0) {
                EXPECT_EQ(records[p], bank.patches[static_cast<size_t>(origins[p])].record) << c.what;
            }
        }
    }
}
