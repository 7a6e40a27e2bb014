// Banks that say only what matters: defaults, `extends`, the programs a score
// needs, and the score map of [controllers], [drums] and played programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "files/input_file.h"
#include "player/playback.h"
#include "player/player.h"
#include "songs/bank.h"
#include "songs/gm_bank.h"
#include "songs/gm_score.h"
#include "songs/patch_bank.h"
#include "songs/song_compile.h"
#include "songs/song_decompile.h"
#include "songs/song_parse.h"
#include "songs/song_tools_helpers.h"

namespace {

// The score and bank texts of the tests below pass through this result: compile() fills it, the
// tests look at ok and the messages first, then at the raw image or the parsed song. Two images
// compared byte for byte show that two ways of writing a bank mean the same, while song shows
// where single notes and controller values ended up.
struct Compiled {
    bool ok = false;
    std::vector<uint8_t> image;
    // Parsed back from image only when ok is true. After a failed compile it keeps its initial
    // state, so a test asserts ok before it indexes into channels.
    SongData song;
    std::vector<std::string> errors, warnings;
};

// Goes the way of real input: the score is serialised to MIDI file bytes first, so the compiler
// reads a file rather than the structs. The fixed names "score.mid" and "bank.toml" are the ones
// the expected messages spell out. An image that compiles but does not parse fails the calling
// test here.
Compiled compile(const MidiFile& score, const std::string& bank) {
    Compiled c;
    c.ok = compileSong(midiFileWrite(score), "score.mid", bank, "bank.toml", c.image, c.errors, c.warnings);
    std::string error;
    if (c.ok) {
        EXPECT_TRUE(songParse(c.image, c.song, error)) << error;
    }
    return c;
}

// One track of the events, put in tick order (a stable sort).
MidiFile oneTrack(std::vector<MidiEvent> events) {
    // Events of one tick must keep the order they are listed in: a program change listed before a
    // note at the same tick has to reach the compiler first. Sorting also lets a test list its
    // events by topic instead of by time.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    MidiFile f;
    // Ticks per quarter note. With no tempo event the MIDI default of 120 quarters a minute holds,
    // so 192 ticks last one second.
    f.division = 96;
    f.tracks.push_back({std::move(events)});
    return f;
}

// Ends each line with a newline, so a search for a message plus "\n" also proves that nothing
// follows it on its line. An empty list gives an empty string.
std::string all(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// One record per program, so the index into the result is the program number. The patches differ
// in length by their mod entries, which is why the map has to be split rather than cut at a fixed
// stride.
std::vector<std::vector<uint8_t>> recordsOf(const SongData& song) {
    std::vector<std::vector<uint8_t>> records;
    std::string error;
    EXPECT_TRUE(patchMapSplit(song.patchMap, records, error)) << error;
    return records;
}

// Looks through the melodic patches before the drum patches, so a name found in both gives the
// melodic one. The result refers into the starter lists; copy the record before changing it, as
// the callers do. An unknown name throws, which fails the test at once instead of comparing
// against something arbitrary.
const BankPatch& starter(const std::string& name) {
    for (const auto* list : {&gmStarterPatches(), &gmStarterDrumPatches()})
        for (const BankPatch& p : *list)
            if (p.name == name) return p;
    throw std::logic_error("no starter patch " + name);
}

// A bank that leans on the defaults and on `extends` in every way.
const char* const kShortBank = R"bank([globals]
reverb-input-gain = 40
master-high-cut = 100

[[patch]]
name = "soft"
[patch.voice]
env1-attack = 50
[patch.channel]
volume = 40

[[patch]]
program = 0
name = "lead"
extends = "lead 2 (sawtooth)"
[patch.voice]
filter1-cutoff = 90

[[patch]]
program = 1
name = "pluck"
extends = "lead"
polyphony = 4
mod = []

[[patch]]
program = 2
name = "pad"
extends = "soft"
[[patch.mod]]
source = "velocity"
amount = 80
destination = "voice.env1-amplify"

[[patch]]
program = 3
name = "plain"
)bank";

}  // namespace

// Checks three things in turn: the parsed records against records built by hand, the full spelling
// against the short one, and the compact spelling against the short one. The last two compare
// whole images, so a default that is written differently from how it is read shows up.
TEST(BankDefaults, DefaultsAndExtendsCompileToTheImageOfTheSpelledOutBank) {
    PatchBank bank;
    std::vector<std::string> errors;
    ASSERT_TRUE(bankParse(kShortBank, "short.toml", bank, errors)) << all(errors);
    ASSERT_EQ(bank.patches.size(), 4u);
    // Only "soft" has no program. It is kept apart from the four playable patches and serves as a
    // base for "pad".
    ASSERT_EQ(bank.bases.size(), 1u);

    // What each patch derives from.
    std::vector<uint8_t> lead = starter("lead 2 (sawtooth)").record;
    // A voice parameter's number is its byte offset in the record, as the voice block comes first.
    // The channel parameters need kPatchVoiceParams added, as for the volume below.
    lead[VoiceFilter1Cutoff] = 90;
    EXPECT_EQ(bank.patches[0].record, lead);
    // Mod entries follow the fixed header, so copying the header alone drops those inherited from
    // the starter patch. The count byte lies inside the header and must be set to 0 as well. The
    // cutoff of 90 stays, because "pluck" extends this bank's "lead" and not the starter patch.
    std::vector<uint8_t> pluck(lead.begin(), lead.begin() + kPatchRecordHeader);
    pluck[kPatchPolyphonyByte] = 4;
    pluck[kPatchModCountByte] = 0;
    EXPECT_EQ(bank.patches[1].record, pluck) << "polyphony changed, the base's entries cleared";
    std::vector<uint8_t> pad = patchDefaultRecord();
    pad[VoiceEnv1Attack] = 50;                    // from "soft"
    pad[kPatchVoiceParams + ChannelVolume] = 40;  // from "soft"
    pad[kPatchModCountByte] = 1;
    // The bank's single mod entry takes three bytes behind the header. The middle one is its
    // amount, 80; the outer two stand for its source and destination. The count byte above must
    // agree with the number of entries appended.
    pad.insert(pad.end(), {0, 80, 37});
    EXPECT_EQ(bank.patches[2].record, pad);
    EXPECT_EQ(bank.patches[3].record, patchDefaultRecord());
    std::vector<uint8_t> globals = globalDefaultParams();
    globals[GlobalReverbInputGain] = 40, globals[GlobalMasterHighCut] = 100;
    EXPECT_EQ(bank.globalParams, globals);

    // The bank spelled out in full, and written back compact, make the same song.
    const MidiFile score =
        oneTrack({midiChannelEvent(0, 0x90, 60, 100), midiChannelEvent(10, 0xC0, 2), midiChannelEvent(20, 0x90, 62, 90),
                  midiChannelEvent(40, 0x80, 60), midiChannelEvent(40, 0x80, 62)});
    const Compiled fromShort = compile(score, kShortBank);
    ASSERT_TRUE(fromShort.ok) << all(fromShort.errors);
    const std::string spelled = bankWrite(bank, BankStyle::SpelledOut);
    EXPECT_EQ(spelled.find("extends"), std::string::npos);
    const Compiled fromSpelled = compile(score, spelled);
    ASSERT_TRUE(fromSpelled.ok) << all(fromSpelled.errors);
    EXPECT_EQ(fromSpelled.image, fromShort.image);
    const std::string compact = bankWrite(bank);
    // Guards the point of the compact style: leaving out what equals a default or a base must save
    // more than three quarters of the text.
    EXPECT_LT(compact.size(), spelled.size() / 4);
    const Compiled fromCompact = compile(score, compact);
    ASSERT_TRUE(fromCompact.ok) << all(fromCompact.errors);
    EXPECT_EQ(fromCompact.image, fromShort.image);
    // The patch without a program stays out of the song.
    EXPECT_EQ(recordsOf(fromShort.song).size(), 4u);
}

TEST(BankDefaults, APlainPatchPlaysInTuneAndCentred) {
    // A4 on the default patch: a falling sawtooth at 440 Hz, the same on both sides.
    const Compiled c = compile(oneTrack({midiChannelEvent(0, 0x90, 69, 100), midiChannelEvent(192, 0x80, 69)}),
                               "[[patch]]\nprogram = 0\n");
    ASSERT_TRUE(c.ok) << all(c.errors);
    SeedSequence seq{1};
    std::string error;
    const LoadedSong song{c.image, "plain"};  // the player reads it while it plays
    ASSERT_TRUE(playbackOpen(song, 44100, 1000, &seq, error)) << error;
    playerPlay(0);
    // One second of interleaved stereo: frame i has its left sample at 2 * i and its right one at
    // 2 * i + 1. The loop below fills it in 100 blocks of 441 frames, 10 ms each.
    std::vector<float> out(2 * 44100);
    for (size_t at = 0; at < 44100; at += 441) playerRender(out.data() + 2 * at, 441, 0);
    // Upward zero crossings of the left side over 0.2 s to 0.8 s.
    int crossings = 0;
    float peak = 0, imbalance = 0;
    // At 44100 frames a second, 8820 is 0.2 s and 35280 is 0.8 s, which leaves out the start and
    // the end of the note. Starting above 0 also keeps the look back at frame i - 1 inside the
    // buffer.
    for (size_t i = 8820; i < 35280; ++i) {
        // The strict test on one side and >= on the other count a sample of exactly zero once. A
        // falling sawtooth jumps upward once a cycle, so crossings equal cycles.
        crossings += out[2 * (i - 1)] < 0 && out[2 * i] >= 0;
        peak = std::max(peak, std::fabs(out[2 * i]));
        imbalance = std::max(imbalance, std::fabs(out[2 * i] - out[2 * i + 1]));
    }
    // 440 cycles a second over 0.6 s make 264. The margin of 2 covers cycles cut off at the edges,
    // yet a note one semitone sharp would give about 280 and fail.
    EXPECT_NEAR(crossings, 264, 2) << "440 Hz over 0.6 s";
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(imbalance, 1e-5f) << "the sides differ by no more than the engine's 2^-18 bias terms";
}

// Feeds one faulty bank at a time and demands the complete message, file name and line included.
TEST(BankDefaults, ProblemsAreLocated) {
    struct Case {
        const char* what;
        std::string text;
        std::string needle;  // the line the message names
        std::string message;
    };
    const std::string a = "[[patch]]\nprogram = 0\nname = \"a\"\n";
    const std::vector<Case> cases = {
        {"unknown base", a + "extends = \"orgn\"\n", "extends",
         "patch 'a' (program 0): extends \"orgn\", which is no patch of this bank nor of the GM starter bank"},
        {"base not a name", a + "extends = 3\n", "extends",
         "patch 'a' (program 0) extends: the name of a patch is needed"},
        {"empty base", a + "extends = \"\"\n", "extends",
         "patch 'a' (program 0) extends: \"\" names no patch; leave extends out for none"},
        {"shared name", a + "extends = \"b\"\n[[patch]]\nname = \"b\"\n[[patch]]\nname = \"b\"\n", "extends",
         "patch 'a' (program 0): extends \"b\", the name of 2 patches of this bank"},
        {"itself", a + "extends = \"a\"\n", "extends", "patch 'a' (program 0): extends itself"},
        {"circle",
         a + "extends = \"b\"\n[[patch]]\nname = \"b\"\nextends = \"c\"\n[[patch]]\nname = \"c\"\nextends = \"a\"\n",
         "extends = \"b\"",
         "patch 'a' (program 0): extends \"b\", which extends \"c\", which extends \"a\" again: the patches extend "
         "each other in a circle"},
        {"neither program nor name", a + "[[patch]]\npolyphony = 3\n", "[[patch]]\npolyphony",
         "patch: a program, or a name for a patch without one, is needed"},
        {"polyphony 256", a + "polyphony = 256\n", "polyphony",
         "patch 'a' (program 0) polyphony: value 256 is outside 0 to 255"},
        {"voice not a table", a + "voice = 3\n", "voice", "patch 'a' (program 0): [patch.voice] must be a table"},
        {"programs", "[song]\nprograms = \"some\"\n" + a, "programs",
         "[song] programs: \"played\" (only the programs the score plays) or \"all\" is needed"},
        {"controller key", "[controllers]\nvolume = 7\n" + a, "volume",
         "[controllers]: 'volume' is no number from 0 to 127"},
        {"engine controller 9", "[controllers]\n7 = 9\n" + a, "7 = 9",
         "[controllers] 7: an engine controller from 1 to 7 is needed, or { to = N, start = V }"},
        {"start 128", "[controllers]\n7 = { to = 7, start = 128 }\n" + a, "start",
         "[controllers] 7 start: value 128 is outside 0 to 127"},
        {"the pedal", "[controllers]\n64 = 1\n" + a, "64",
         "[controllers] 64: the sustain pedal is played by the compiler and cannot be mapped"},
        {"levels 8", "[controllers]\nlevels = 8\n" + a, "levels",
         "[controllers] levels: an engine controller from 1 to 7 is needed"},
        {"bend without down", "[controllers]\npitch-bend = { up = 4 }\n" + a, "pitch-bend",
         "[controllers] pitch-bend down: an engine controller from 1 to 7 is needed"},
        {"bend on one controller", "[controllers]\npitch-bend = { up = 4, down = 4 }\n" + a, "pitch-bend",
         "[controllers] pitch-bend: up and down need controllers of their own"},
        {"bend steps 0", "[controllers]\npitch-bend = { up = 4, down = 5, steps = 0 }\n" + a, "pitch-bend",
         "[controllers] pitch-bend steps: the steps a semitone, 1 to 127, are needed"},
        {"clock", "[song]\nclock = \"wall\"\n" + a, "clock",
         "[song] clock: \"midi\" (events within 1 ms of the score's clock) or \"ticks\" (the player's own "
         "rounding) is needed"},
        {"drum channel 16", "[drums]\nchannel = 16\n" + a, "channel",
         "[drums] channel: a channel from 1 to 15 is needed (16 sings)"},
        {"a note twice",
         "[drums]\n[[drums.group]]\npatch = \"kick\"\nnotes = [35, 36]\n[[drums.group]]\npatch = \"toms\"\nnotes = "
         "[36]\n" +
             a,
         "notes = [36]", "[[drums.group]]: note 36 is already in the group of line 2"},
        {"group without notes", "[drums]\n[[drums.group]]\npatch = \"kick\"\n" + a, "[[drums.group]]",
         "[[drums.group]]: notes, an array of note numbers, is needed"},
    };
    for (const Case& c : cases) {
        PatchBank bank;
        std::vector<std::string> errors;
        EXPECT_FALSE(bankParse(c.text, "bank.toml", bank, errors)) << c.what;
        // Exactly one error: a fault must not set off follow-on messages. The assertion also
        // protects errors[0] below, and ends the whole test at the first case with another count.
        ASSERT_EQ(errors.size(), 1u) << c.what << ": " << all(errors);
        EXPECT_EQ(errors[0], "bank.toml:" + std::to_string(lineOf(c.text, c.needle)) + ": " + c.message) << c.what;
    }
}

// A missing patch is an error only for a program the score uses; a mere gap in the bank's
// numbering gives a warning.
TEST(BankDefaults, ProgramZeroOnlyWhenAChannelPlaysOnIt) {
    const std::string bank = "[[patch]]\nprogram = 3\n[[patch]]\nprogram = 5\n";
    // Every channel changes program before (or at) its first note.
    const Compiled ok = compile(oneTrack({midiChannelEvent(0, 0xC0, 3), midiChannelEvent(0, 0x90, 60, 100),
                                          midiChannelEvent(10, 0xC1, 5), midiChannelEvent(10, 0x91, 60, 100)}),
                                bank);
    ASSERT_TRUE(ok.ok) << all(ok.errors);
    // The bank has programs 3 and 5, so 0 to 2 and 4 are the holes below the highest one. They are
    // filled so that a record's place still equals its program number.
    EXPECT_EQ(all(ok.warnings), "bank.toml: programs 0 to 2, 4 have no patch; empty patches fill their places\n");

    // A note before the first change, and two programs without patches: one error.
    const Compiled bad = compile(
        oneTrack({midiChannelEvent(0, 0x90, 60, 100), midiChannelEvent(5, 0xC0, 3), midiChannelEvent(8, 0xC1, 7),
                  midiChannelEvent(8, 0x91, 60, 100), midiChannelEvent(9, 0xC1, 9)}),
        bank);
    EXPECT_FALSE(bad.ok);
    ASSERT_EQ(bad.errors.size(), 1u) << all(bad.errors);
    EXPECT_EQ(bad.errors[0],
              "score.mid: track 1, tick 0: channel 1 plays a note before its first program change, so on program 0; "
              "programs 0, 7, 9 (channels 1, 2) have no patch in bank.toml");
}

// Compiles one score against a bank with a controller map and a drum map, then checks the song and
// the warnings, and afterwards breaks the bank in single places to see each complaint.
TEST(ScoreMap, ABankMapsControllersAndMovesDrumsOntoFreeChannels) {
    const std::string bank = R"bank([controllers]
7 = 7
10 = { to = 6, start = 64 }

[drums]
other = "percussion"
[[drums.group]]
patch = "my kick"
notes = [36]

[[patch]]
program = 0
name = "keys"

[[patch]]
name = "my kick"
extends = "kick"
[patch.voice]
osc1-level = 100
)bank";
    const MidiFile score = oneTrack({
        midiChannelEvent(0, 0xB0, 10, 20),
        midiChannelEvent(0, 0xB0, 1, 5),
        midiChannelEvent(0, 0x90, 60, 100),
        midiChannelEvent(5, 0xB0, 64, 127),
        midiChannelEvent(10, 0x80, 60),
        midiChannelEvent(20, 0xB0, 64, 0),
        // Channel 2 has no notes of its own, so drums go there; its program change must not reach them.
        midiChannelEvent(0, 0xC1, 0),
        midiChannelEvent(30, 0xC1, 0),
        midiChannelEvent(0, 0xC9, 16),
        midiChannelEvent(0, 0xB9, 7, 90),
        midiChannelEvent(0, 0x99, 36, 100),
        midiChannelEvent(0, 0x99, 70, 100),
        midiChannelEvent(4, 0x89, 36),
        midiChannelEvent(4, 0x89, 70),
    });
    const Compiled c = compile(score, bank);
    ASSERT_TRUE(c.ok) << all(c.errors);
    // The drum patches take the programs after the bank's highest.
    const auto records = recordsOf(c.song);
    // "keys" is program 0, so the group's patch becomes 1 and the patch for the other keys 2.
    ASSERT_EQ(records.size(), 3u);
    std::vector<uint8_t> kick = starter("kick").record;
    // Byte 7 is osc1-level, the one parameter in which the bank's "my kick" departs from the
    // starter kick it extends.
    kick[7] = 100;
    EXPECT_EQ(records[1], kick);
    EXPECT_EQ(records[2], starter("percussion").record);

    const ChannelData& keys = c.song.channels[0];
    // The lists are counted from 0, so engine controller 6 is at index 5. Its first entry is the
    // map's start value 64, the second the score's pan of 20.
    EXPECT_EQ(keys.controllers[5].size(), 2u) << "pan 10 onto engine controller 6, after its start value";
    EXPECT_EQ(keys.controllers[5][0].a, 64);
    EXPECT_EQ(keys.controllers[5][1].a, 20);
    EXPECT_TRUE(keys.controllers[0].empty()) << "controller 1 is not in the map";
    // The entry at index 1 is the release. The key goes up at tick 10, but the pedal pressed at
    // tick 5 is let go only at 20, so the release moves there.
    EXPECT_EQ(keys.notes[1].tick, 20u) << "the sustain pedal still holds the note";
    // Key 36 stays on channel 10 (index 9), and key 70 moves to channel 2 (index 1), because a
    // channel plays one patch at a time and the two keys need different ones.
    const ChannelData& kickChannel = c.song.channels[9];
    const ChannelData& other = c.song.channels[1];
    ASSERT_EQ(kickChannel.programs.size(), 1u);
    EXPECT_EQ(kickChannel.programs[0].a, 1);
    EXPECT_EQ(kickChannel.notes[0].a, 36);
    ASSERT_EQ(other.programs.size(), 1u) << "the channel's own program changes are dropped";
    EXPECT_EQ(other.programs[0].a, 2);
    EXPECT_EQ(other.notes[0].a, 70);
    for (const ChannelData* ch : {&kickChannel, &other}) {
        ASSERT_EQ(ch->controllers[6].size(), 1u) << "the drum channel's volume goes to every drum channel";
        EXPECT_EQ(ch->controllers[6][0].a, 90);
    }
    const std::string w = all(c.warnings);
    EXPECT_NE(w.find("score.mid: channel 10's drums: my kick on channel 10, percussion on channel 2\n"),
              std::string::npos)
        << w;
    EXPECT_NE(
        w.find("score.mid: modulation (controller 1) on channel 1: 1 dropped (bank.toml maps no engine controller "
               "onto it)\n"),
        std::string::npos)
        << w;
    EXPECT_NE(w.find("score.mid: own events of channels without notes that now play another part on channel 2: 2 "
                     "ignored\n"),
              std::string::npos)
        << w;
    EXPECT_NE(w.find("score.mid: drum kit changes (the drum map has one kit) on channel 10: 1 ignored"),
              std::string::npos)
        << w;

    // Without `other`, keys no group names are dropped, and said so.
    const Compiled noOther = compile(score, replaced(bank, "other = \"percussion\"\n", ""));
    ASSERT_TRUE(noOther.ok) << all(noOther.errors);
    EXPECT_TRUE(noOther.song.channels[1].notes.empty());
    EXPECT_NE(
        all(noOther.warnings).find("score.mid: channel 10: 1 notes dropped: no drum group of bank.toml plays key 70\n"),
        std::string::npos)
        << all(noOther.warnings);

    // A drum patch that is nowhere, and played programs without a patch.
    const Compiled noPatch = compile(score, replaced(bank, "\"my kick\"\nnotes", "\"big kick\"\nnotes"));
    ASSERT_EQ(noPatch.errors.size(), 1u) << all(noPatch.errors);
    EXPECT_EQ(noPatch.errors[0],
              "bank.toml:7: the drum map plays \"big kick\", which is no patch of bank.toml nor "
              "of the GM starter bank");
    // With "played" set, the complaint is about the program the score selects, located at its
    // program change. The change comes before the note, so program 0 plays no part.
    const Compiled played = compile(oneTrack({midiChannelEvent(0, 0xC0, 4), midiChannelEvent(0, 0x90, 60, 100)}),
                                    "[song]\nprograms = \"played\"\n" + bank);
    ASSERT_EQ(played.errors.size(), 1u) << all(played.errors);
    EXPECT_EQ(played.errors[0],
              "score.mid: track 1, tick 0: channel 1 selects program 4, which has no patch in bank.toml");
}

// Compares the built-in path with the same bank sent through text, first by records and then by
// whole song images, and finally takes a song apart and compiles it again.
TEST(ScoreMap, TheStarterBankWrittenOutCompilesAsTheBuiltInOne) {
    const std::string text = bankWrite(gmStarterBank());
    PatchBank back;
    std::vector<std::string> errors;
    ASSERT_TRUE(bankParse(text, "gm.toml", back, errors)) << all(errors);
    ASSERT_EQ(back.patches.size(), 128u);
    for (size_t i = 0; i < 128; ++i) EXPECT_EQ(back.patches[i].record, gmStarterPatches()[i].record) << i;
    // The drum patches have no program, so they come back as bases, one for each drum group.
    ASSERT_EQ(back.bases.size(), static_cast<size_t>(kDrumGroups));

    std::vector<std::vector<uint8_t>> scores;
    // Covers a melodic program, three drum keys on channel 10, and channel 3, which plays without
    // a program change and so on program 0.
    scores.push_back(midiFileWrite(oneTrack({midiChannelEvent(0, 0xC0, 33), midiChannelEvent(0, 0x90, 40, 100),
                                             midiChannelEvent(0, 0x99, 36, 100), midiChannelEvent(2, 0x99, 42, 90),
                                             midiChannelEvent(3, 0x99, 81, 90), midiChannelEvent(4, 0x92, 72, 80),
                                             midiChannelEvent(9, 0xB2, 10, 30), midiChannelEvent(20, 0x80, 40)})));
    std::vector<uint8_t> real;
    std::string error;
    // The file is optional: where it cannot be read, the test goes on with the small score alone.
    if (inputRead("/usr/share/planetblupi/music/music003.mid", kMidiFileInput, real, error)) scores.push_back(real);
    for (const auto& midi : scores) {
        std::vector<uint8_t> builtIn, fromText;
        std::vector<std::string> warnings;
        ASSERT_TRUE(compileGmSong(midi, "score.mid", builtIn, errors, warnings)) << all(errors);
        ASSERT_TRUE(compileSong(midi, "score.mid", text, "gm.toml", fromText, errors, warnings)) << all(errors);
        EXPECT_EQ(fromText, builtIn);
        // The compiler does not read macros: the same bytes with them.
        std::vector<uint8_t> withMacros;
        const std::string macro = "\n[[macro]]\nname = \"m\"\nchannel = 10\ncontroller = 11\n";
        ASSERT_TRUE(compileSong(midi, "score.mid", text + macro, "gm.toml", withMacros, errors, warnings))
            << all(errors);
        EXPECT_EQ(withMacros, builtIn);

        // Decompiled, the song's patches extend the starter bank's.
        std::vector<uint8_t> score, again;
        std::string bank;
        ASSERT_TRUE(decompileSongToMemory(builtIn, score, bank, error)) << error;
        EXPECT_NE(bank.find("extends = \"kick\""), std::string::npos);
        EXPECT_EQ(bank.find("[patch.voice]"), std::string::npos) << "no parameter differs";
        ASSERT_TRUE(compileSong(score, "score.mid", bank, "bank.toml", again, errors, warnings)) << all(errors);
        EXPECT_EQ(again, builtIn);
    }
}

TEST(BankDefaults, LongChainsAndCirclesOfExtendsAreResolved) {
    // 60000 patches, each extending the one before: resolved without deep
    // recursion or a search per patch, the circle reported once.
    constexpr int kChain = 60000;
    // Only the first patch sets a parameter, so a value of 3 found at the far end must have come
    // down through the entire chain.
    std::string chain = "[[patch]]\nname = \"p0\"\n[patch.voice]\npanning = 3\n";
    for (int i = 1; i < kChain; ++i)
        chain += "[[patch]]\nname = \"p" + std::to_string(i) + "\"\nextends = \"p" + std::to_string(i - 1) + "\"\n";
    PatchBank bank;
    std::vector<std::string> errors;
    ASSERT_TRUE(bankParse(chain + "[[patch]]\nprogram = 0\nextends = \"p59999\"\n", "chain.toml", bank, errors))
        << all(errors);
    // Just the last patch has a program; the 60000 of the chain are bases. Panning is byte 0 of
    // the record.
    ASSERT_EQ(bank.patches.size(), 1u);
    EXPECT_EQ(bank.patches[0].record[0], 3);
    // Giving p0 a base of p59999 closes the chain into a ring. The added line is the third of the
    // text, hence "circle.toml:3" in the message.
    EXPECT_FALSE(bankParse(replaced(chain, "name = \"p0\"\n", "name = \"p0\"\nextends = \"p59999\"\n"), "circle.toml",
                           bank, errors));
    ASSERT_EQ(errors.size(), 1u);
    // The message names the first few links and the last two and puts "..." between them, so its
    // length does not grow with the circle.
    EXPECT_EQ(errors[0],
              "circle.toml:3: patch 'p0': extends \"p59999\", which extends \"p59998\", which extends "
              "\"p59997\", which extends ... \"p1\", which extends \"p0\" again: the 60000 patches extend "
              "each other in a circle");
}
