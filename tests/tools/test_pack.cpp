// pianola-tool pack: standalone programs of a song, their credit, and what
// the program does with a song that was damaged after packing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/bytes.h"
#include "files/input_file.h"
#include "host/notice.h"
#include "host/small/small_format.h"
#include "host/song_payload.h"
#include "songs/gm_score.h"
#include "songs/midi_file.h"
#include "songs/song_compile.h"
#include "support/fixtures.h"
#include "tools/lib/song_file.h"

namespace {

const std::string kTool = PIANOLA_TOOL_PATH;

// Only the tool's path is quoted here. `args` reaches the shell as written, so callers quote paths
// and credits themselves, and a C++ string may carry redirections or several arguments.
CommandResult tool(const std::string& args) { return runCommand(shellQuote(kTool) + " " + args); }

// Returns the file's bytes as they lie on disk, which the damage tests need because they write
// them back with changes. The read goes through the song image reader, so its limit of 64 MiB
// holds for programs too. A failed read marks the test as failed but does not stop it, since
// ASSERT_ macros cannot be used in a function that returns a value.
std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(inputRead(path, kSongImageInput, bytes, error)) << error;
    return bytes;
}

// Parses the song, caption and text out of a program's bytes. When no payload is found the failure
// is recorded and the caller still gets `p` as the parser left it, so later comparisons may fail
// as a consequence.
SongPayload payloadOf(const std::vector<uint8_t>& program) {
    SongPayload p;
    std::string error;
    EXPECT_EQ(payloadParse(program.data(), program.size(), p, error), PayloadStatus::Found) << error;
    return p;
}

// A short score on program 0 that the song's own bank can play, with a pan
// controller that the compiler drops with a warning.
std::string tinyScore() {
    MidiFile f;
    f.tracks.resize(1);
    auto note = [](uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
        MidiEvent e;
        e.tick = tick, e.status = status, e.data1 = d1, e.data2 = d2;
        return e;
    };
    // The low four bits of each status byte are 0, so all three events sit on the first MIDI
    // channel: note 60 on with velocity 100, its note off, and controller 10 with value 64.
    f.tracks[0].events = {note(0, 0x90, 60, 100), note(128, 0x80, 60, 0), note(128, 0xB0, 10, 64)};
    return writeTempFile("tiny.mid", midiFileWrite(f));
}

}  // namespace

TEST(Pack, AnotherCreditChangesNothingButTheCredit) {
    const std::string a = writeTempFile("pack-a", {}), b = writeTempFile("pack-b", {}),
                      d = writeTempFile("pack-default", {});
    // With no song named, pack takes the built-in one, so all three programs here carry the same
    // song and only the credit options differ.
    ASSERT_EQ(tool("pack -o " + shellQuote(d)).status, 0);
    const CommandResult ra = tool("pack --credit 'first credit' -o " + shellQuote(a));
    ASSERT_EQ(ra.status, 0) << ra.err;
    // The `\n` is a real line break by the time the shell sees it. The single quotes keep it
    // inside one argument, so the tool receives a credit of two lines.
    const CommandResult rb =
        tool("pack --credit 'Second, longer credit\non two lines' --caption 'Second' -o " + shellQuote(b));
    ASSERT_EQ(rb.status, 0) << rb.err;

    // The default credit is the built-in song's.
    const SongPayload pd = payloadOf(packedProgramBytes(d));
    EXPECT_EQ(pd.caption, kNoticeCaption);
    EXPECT_EQ(pd.text, kNoticeText);

    const std::vector<uint8_t> fa = packedProgramBytes(a), fb = packedProgramBytes(b);
    const SongPayload pa = payloadOf(fa), pb = payloadOf(fb);
    EXPECT_EQ(pa.caption, "first credit");  // a caption from the credit's first line
    EXPECT_EQ(pa.text, "first credit");
    EXPECT_EQ(pb.caption, "Second");
    EXPECT_EQ(pb.text, "Second, longer credit\non two lines");
    EXPECT_EQ(pa.song, pd.song);
    EXPECT_EQ(pa.song, pb.song);
    // The program and the song before the credit are the same bytes.
    const size_t front = fa.size() - kPayloadTrailer - pa.caption.size() - pa.text.size();
    // Caption, text and trailer lie behind the song, so taking their sizes off the file's size
    // leaves the program and the song. Here `a` holds 12 + 12 credit bytes and `b` 6 + 34, so the
    // files differ by 16 bytes while the fronts must match. The assertion has to come first:
    // std::equal reads `front` bytes of `fb` without checking its length.
    ASSERT_EQ(fb.size() - kPayloadTrailer - pb.caption.size() - pb.text.size(), front);
    EXPECT_TRUE(std::equal(fa.begin(), fa.begin() + static_cast<long>(front), fb.begin()));

    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the program is executable";
}

// The same for a MIDI file written by others, packed with the starter bank.
TEST(Pack, ARealScorePackedWithAnotherCreditDiffersOnlyInTheCredit) {
    const std::string score = "/usr/share/planetblupi/music/music003.mid";
    if (access(score.c_str(), R_OK) != 0) GTEST_SKIP() << "planetblupi-music-midi is not installed";
    const std::string a = writeTempFile("pack-real-a", {}), b = writeTempFile("pack-real-b", {});
    ASSERT_EQ(tool("pack " + score + " --credit 'Blupi 3' -o " + shellQuote(a)).status, 0);
    ASSERT_EQ(tool("pack " + score + " --credit 'Planet Blupi, music 3' -o " + shellQuote(b)).status, 0);
    const std::vector<uint8_t> fa = packedProgramBytes(a), fb = packedProgramBytes(b);
    const SongPayload pa = payloadOf(fa), pb = payloadOf(fb);
    EXPECT_EQ(pa.text, "Blupi 3");
    EXPECT_EQ(pb.text, "Planet Blupi, music 3");
    // The expected image is compiled inside the test from the same MIDI bytes, without a bank
    // argument, and then compared with what the separate tool process packed.
    std::vector<uint8_t> midi, image;
    std::vector<std::string> errors, warnings;
    std::string error;
    ASSERT_TRUE(inputRead(score, kMidiFileInput, midi, error)) << error;
    ASSERT_TRUE(compileGmSong(midi, score, image, errors, warnings));
    ASSERT_EQ(pa.song.size(), image.size());
    // Walks to the first differing byte, so a failure reports its offset instead of printing two
    // whole images. The size check above keeps `pa.song[at]` in range.
    size_t at = 0;
    while (at < image.size() && pa.song[at] == image[at]) ++at;
    EXPECT_EQ(at, image.size()) << "the song is the one compile makes";
    const size_t front = fa.size() - kPayloadTrailer - pa.caption.size() - pa.text.size();
    ASSERT_EQ(fb.size() - kPayloadTrailer - pb.caption.size() - pb.text.size(), front);
    EXPECT_TRUE(std::equal(fa.begin(), fa.begin() + static_cast<long>(front), fb.begin()));
}

TEST(Pack, AScoreWithABankIsCompiledAsCompileDoesIt) {
    const std::string score = tinyScore(), bank = PIANOLA_SOURCE_DIR "/assets/song/bank.toml";
    const std::string program = writeTempFile("pack-score", {});
    const CommandResult r = tool("pack " + shellQuote(score) + " " + shellQuote(bank) + " -o " + shellQuote(program));
    ASSERT_EQ(r.status, 0) << r.err;
    // Warnings of the compiler stay warnings.
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    // The reference comes from calling the compiler directly on the same two files, so the packed
    // song has to equal it byte for byte.
    std::vector<uint8_t> image;
    std::vector<std::string> errors, warnings;
    ASSERT_TRUE(compileSongFiles(score, bank, image, errors, warnings));
    EXPECT_EQ(payloadOf(packedProgramBytes(program)).song, image);
}

TEST(Pack, BadInputsLeaveNoProgram) {
    const std::string song = writeTempFile("pack-song.bin", songBuild(fixtureWorkedExample()));
    std::vector<uint8_t> cut = songBuild(fixtureWorkedExample());
    // Losing its last 5 bytes makes the image end early; the expected message names the file and a
    // byte position.
    cut.resize(cut.size() - 5);
    const std::string damaged = writeTempFile("pack-cut.bin", cut);
    // The header chunk announces 6 bytes of data but only one follows, so the file ends inside its
    // header.
    const std::string score = writeTempFile("pack-broken.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0});
    struct Case {
        std::string args, message;
    };
    // `$'...'` is bash quoting that turns escapes into bytes. In the credit case `\a` becomes the
    // control character 7 after the four letters of "bell", hence byte 4 when counting from 0. The
    // byte 0xff cannot occur in valid UTF-8.
    const std::vector<Case> cases = {
        {shellQuote(damaged), "pack-cut.bin: byte"},
        {shellQuote(song + ".missing"), "cannot open"},
        {shellQuote(score), "pack-broken.mid"},
        {shellQuote(song) + " --credit $'bell\\a'", "--credit/--caption: the credit: byte 4 is a control character"},
        {shellQuote(song) + " --credit ''", "the caption is empty"},
        {shellQuote(song) + " --caption $'\\xff'", "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const std::string out = writeTempFile("pack-bad", {});
        // writeTempFile has just created a file at this path. It must go first, or the checks
        // below would find it even when pack wrote nothing.
        std::filesystem::remove(out);
        // Quoted twice: the inner quotes are for bash, the outer ones for the shell that starts
        // it. Bash is named because a plain sh need not understand `$'...'`.
        const CommandResult r =
            runCommand("bash -c " + shellQuote(shellQuote(kTool) + " pack " + c.args + " -o " + shellQuote(out)));
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
        EXPECT_FALSE(std::filesystem::exists(out + ".part")) << c.args;
    }
}

TEST(Pack, TheFastProgramRefusesADamagedSongWithExitCode2) {
    const std::string program = writeTempFile("pack-run", {});
    ASSERT_EQ(tool("pack --fast -o " + shellQuote(program)).status, 0);
    std::vector<uint8_t> bytes = readAll(program);
    // The sizes parsed from the intact program locate the song from the file's end: back over
    // trailer, text and caption, then half the song. For a song of 1000 bytes that hits its byte
    // 500. This must be read before the flip, while the payload still parses.
    const SongPayload p = payloadOf(bytes);
    // A bit flipped in the middle of the song.
    bytes[bytes.size() - kPayloadTrailer - p.text.size() - p.caption.size() - p.song.size() / 2] ^= 0x04;
    const std::string broken = writeTempFile("pack-broken", bytes);
    ASSERT_EQ(chmod(broken.c_str(), 0755), 0);
    // The dummy audio driver, empty DISPLAY and empty input let this run on a machine without
    // sound or screen. An intact program run that way in test_own_song_build.cpp ends with status
    // 1, so 2 tells a refusal apart from a normal end.
    const CommandResult r = runCommand("SDL_AUDIODRIVER=dummy DISPLAY= " + shellQuote(broken) + " </dev/null");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(": the song packed into this program is damaged: its checksum does not match"),
              std::string::npos)
        << r.err;

    // Cut behind the song, the program finds none.
    bytes.resize(bytes.size() - 3);
    // These bytes still hold the flipped bit, yet the expected message is about a missing song:
    // with the end of the trailer gone, the payload is not recognised and its checksum plays no
    // part.
    const std::string cut = writeTempFile("pack-cut", bytes);
    ASSERT_EQ(chmod(cut.c_str(), 0755), 0);
    const CommandResult c = runCommand("SDL_AUDIODRIVER=dummy DISPLAY= " + shellQuote(cut) + " </dev/null");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("carries no song"), std::string::npos) << c.err;
}

// The small program's loader checks what it unpacks before it runs it.
TEST(Pack, TheSmallProgramRefusesDamageWithExitCode2) {
    const std::string program = writeTempFile("pack-small-run", {});
    ASSERT_EQ(tool("pack -o " + shellQuote(program)).status, 0);
    const std::vector<uint8_t> bytes = readAll(program);
    // The file must be longer than the trailer before the next line steps back from its end, or
    // the read would start in front of the buffer.
    ASSERT_GT(bytes.size(), kSmallTrailer);
    // The trailer begins with the stream's size as a little-endian 32-bit number, and the stream
    // ends where the trailer starts.
    const uint32_t stream = readLe32(bytes.data() + bytes.size() - kSmallTrailer);
    ASSERT_LT(stream, bytes.size());
    const size_t streamStart = bytes.size() - kSmallTrailer - stream;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    // Bits flipped in the stream, in the program's checksum and in the
    // stream's size; the file cut inside its trailer.
    for (const size_t at : {streamStart + stream / 3, streamStart + stream - 20, bytes.size() - kSmallTrailer + 8,
                            bytes.size() - kSmallTrailer + 1}) {
        // Each case damages a fresh copy, so exactly one bit differs from the good program. In the
        // last position the flip hits the second byte of the stream's size and changes it by 16 *
        // 256 = 4096, for example from 50000 to 54096.
        std::vector<uint8_t> b = bytes;
        b[at] ^= 0x10;
        cases.push_back({"a flipped bit", b, "the song packed into this program is damaged"});
    }
    // Without its last 3 bytes the file no longer ends in a whole trailer, so this case expects
    // the message for a missing song, not the one for damage.
    cases.push_back({"a cut trailer", std::vector<uint8_t>(bytes.begin(), bytes.end() - 3), "carries no song"});
    for (const Case& c : cases) {
        const std::string broken = writeTempFile("pack-small-broken", c.bytes);
        ASSERT_EQ(chmod(broken.c_str(), 0755), 0);
        const CommandResult r = runCommand("SDL_AUDIODRIVER=dummy DISPLAY= " + shellQuote(broken) + " </dev/null");
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // Exactly one line break means the refusal is a single finished line with no further
        // output on the error stream.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line: " << r.err;
    }
}

// The built-in song packs into at most 64 KiB, and pack says how much it
// wrote; --fast writes the program with the lanes, many times larger.
TEST(Pack, TheBuiltInSongPacksIntoAtMost64KiBAndPackSaysItsSize) {
    const std::string small = writeTempFile("pack-small", {}), fast = writeTempFile("pack-fast", {});
    const CommandResult rs = tool("pack -o " + shellQuote(small));
    ASSERT_EQ(rs.status, 0) << rs.err;
    const CommandResult rf = tool("pack --fast -o " + shellQuote(fast));
    ASSERT_EQ(rf.status, 0) << rf.err;
    const uintmax_t smallSize = std::filesystem::file_size(small), fastSize = std::filesystem::file_size(fast);
    EXPECT_LE(smallSize, 65536u);
    EXPECT_GT(fastSize, 4 * smallSize);
    // The report goes to the error stream and must quote the path as given and the size found on
    // disk, so a count taken before the file is complete would fail here.
    EXPECT_NE(rs.err.find("wrote " + small + ": " + std::to_string(smallSize) + " bytes, the small program"),
              std::string::npos)
        << rs.err;
    EXPECT_NE(rf.err.find("wrote " + fast + ": " + std::to_string(fastSize) + " bytes, the fast program"),
              std::string::npos)
        << rf.err;
    // Both carry the same song and credit.
    const SongPayload ps = payloadOf(packedProgramBytes(small)), pf = payloadOf(packedProgramBytes(fast));
    // Comparing the small program's song with the built-in image and then with the fast program's
    // covers both programs.
    EXPECT_EQ(ps.song, builtInSongImage());
    EXPECT_EQ(ps.song, pf.song);
    EXPECT_EQ(ps.caption, pf.caption);
    EXPECT_EQ(ps.text, pf.text);
}
