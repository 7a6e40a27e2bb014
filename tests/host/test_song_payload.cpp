// The payload of packed programs: what pack appends is found again from the
// end of the file, and any damage is reported instead of played.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "engine/bytes.h"
#include "host/song_payload.h"
#include "support/fixtures.h"

namespace {

const std::vector<uint8_t> kProgram(1000, 0x7F);  // stands in for the program's own bytes

// Lays out a file as packing does: the program's bytes first, the payload straight after them. The
// song therefore starts at offset kProgram.size(), and the trailer takes the last kPayloadTrailer
// bytes.
std::vector<uint8_t> packed(const std::vector<uint8_t>& song, const std::string& caption, const std::string& text) {
    std::vector<uint8_t> file = kProgram;
    const std::vector<uint8_t> payload = payloadBuild(song, caption, text);
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

PayloadStatus parse(const std::vector<uint8_t>& file, SongPayload& p, std::string& error) {
    return payloadParse(file.data(), file.size(), p, error);
}

// Overwrites four bytes in place, lowest first: 5000 (0x1388) becomes 88 13 00 00. The vector
// never grows, so at + 3 must lie inside it.
void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(SongPayload, WhatIsPackedIsFoundFromTheEndInFilesAndInMemory) {
    const std::vector<uint8_t> song = songBuild(fixtureWorkedExample());
    // The caption carries a three-byte UTF-8 character, and the text a line break, a tab and a
    // trailing space, so trimming or re-encoding on the way would show.
    const std::vector<uint8_t> file = packed(song, "tune \xE2\x80\x94 me", "line one\n\tline two ");
    SongPayload p;
    std::string error;
    ASSERT_EQ(parse(file, p, error), PayloadStatus::Found) << error;
    EXPECT_EQ(p.song, song);
    EXPECT_EQ(p.caption, "tune \xE2\x80\x94 me");
    EXPECT_EQ(p.text, "line one\n\tline two ");

    const std::string path = writeTempFile("packed", file);
    SongPayload fromFile;
    ASSERT_EQ(payloadRead(path, fromFile, error), PayloadStatus::Found) << error;
    EXPECT_EQ(fromFile.song, song);
    EXPECT_EQ(fromFile.text, p.text);

    // The program's bytes alone carry no song; neither does a missing file.
    EXPECT_EQ(payloadRead(writeTempFile("bare", kProgram), fromFile, error), PayloadStatus::Missing);
    // The buffer does hold a payload, but the size passed ends after 10 program bytes. The search
    // must keep to that size and report Missing, not Damaged.
    EXPECT_EQ(payloadParse(file.data(), 10, p, error), PayloadStatus::Missing);
    EXPECT_EQ(payloadRead(path + ".none", fromFile, error), PayloadStatus::Unreadable);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(SongPayload, DamageIsReportedNotPlayed) {
    const std::vector<uint8_t> song = songBuild(fixtureWorkedExample());
    const std::vector<uint8_t> good = packed(song, "caption", "text");
    // The song size is stored at this offset and the caption size four bytes later; the cases
    // below overwrite them there.
    const size_t trailer = good.size() - kPayloadTrailer;
    const size_t songAt = kProgram.size();
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    };
    // Each edit reaches a particular check. Cutting the front leaves the trailer whole, but its
    // sizes now ask for more bytes than remain. 0xFFFFFFF0 is so near the 32-bit limit that adding
    // the other sizes in 32 bits could wrap to a small sum. A song size one too small still fits
    // the file, so only the checksum can tell.
    const std::vector<Case> cases = {
        {"a flipped bit in the song", [&](auto& f) { f[songAt + 40] ^= 0x10; }, "checksum"},
        {"a flipped bit in the credit", [&](auto& f) { f[trailer - 2] ^= 0x01; }, "checksum"},
        {"the file cut before the song", [&](auto& f) { f.erase(f.begin(), f.begin() + songAt + 10); }, "do not fit"},
        {"a song size beyond any file", [&](auto& f) { putLe32(f, trailer, 0xFFFFFFF0u); }, "do not fit"},
        {"a caption size beyond its limit", [&](auto& f) { putLe32(f, trailer + 4, 5000); }, "do not fit"},
        {"a shortened song size", [&](auto& f) { putLe32(f, trailer, readLe32(&f[trailer]) - 1); }, "checksum"},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so faults don't add up and hide one another.
        std::vector<uint8_t> file = good;
        c.damage(file);
        SongPayload p;
        std::string error;
        EXPECT_EQ(parse(file, p, error), PayloadStatus::Damaged) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }

    // A checksum that matches bytes which are no song image: the image is
    // checked, and the fault located.
    std::vector<uint8_t> broken = song;
    // The cut comes before packing, so payloadBuild takes its sizes and checksum from the broken
    // image. Both agree, and only the check of the image itself can refuse it.
    broken.resize(broken.size() - 3);
    SongPayload p;
    std::string error;
    EXPECT_EQ(parse(packed(broken, "caption", "text"), p, error), PayloadStatus::Damaged);
    EXPECT_NE(error.find("song image byte"), std::string::npos) << error;
    // So is the credit.
    EXPECT_EQ(parse(packed(song, "cap\ntion", "text"), p, error), PayloadStatus::Damaged);
    // A line break is accepted in the text but not in the caption, which is why this one sits in
    // the caption.
    EXPECT_NE(error.find("control character"), std::string::npos) << error;
}

TEST(SongPayload, CreditsTheBoxCanShow) {
    struct Case {
        std::string caption, text;
        const char* fault;  // nullptr: accepted
    };
    // Lengths are tried at the limit and one byte past it, and reported positions count bytes from
    // 0: in "line\nbreak" the break is byte 4. The malformed sequences differ in kind: C3 lacks
    // its second byte, C0 AF is an overlong slash, ED A0 80 encodes the surrogate U+D800, and F4
    // 90 80 80 would be U+110000, one past the last code point.
    const std::vector<Case> cases = {
        {"vesk / drovenhalt - used q7/zu", "vesk / drovenhalt - used q7/zu ", nullptr},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5", "two\nlines\tand a tab", nullptr},
        {std::string(kCaptionLimit, 'c'), std::string(kTextLimit, 't'), nullptr},
        {"", "text", "caption is empty"},
        {std::string(kCaptionLimit + 1, 'c'), "", "at most 200"},
        {"c", std::string(kTextLimit + 1, 't'), "at most 2000"},
        {"line\nbreak", "", "caption: byte 4 is a control character"},
        {"c", "bell\a", "credit: byte 4 is a control character (only line breaks"},
        {"c", "del\x7F", "control character"},
        {"\xC3", "", "caption: byte 0 is not valid UTF-8"},
        {"c", "over\xC0\xAFlong", "credit: byte 4 is not valid UTF-8"},
        {"c", "surrogate \xED\xA0\x80", "not valid UTF-8"},
        {"c", "beyond \xF4\x90\x80\x80", "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        std::string error;
        const bool ok = payloadCheckCredit(c.caption, c.text, error);
        if (!c.fault) {
            EXPECT_TRUE(ok) << c.caption << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.caption;
            EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        }
    }
}

// The packed program finds its song through /proc/self/exe: without /proc
// it says it cannot read itself, not that its song is damaged.
TEST(SongPayload, AProgramThatCannotReadItselfSaysSo) {
#if PIANOLA_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime reads its options, and ends its leak check, through /proc";
#endif
    // The empty file only provides a path, which pack then writes to.
    const std::string program = writeTempFile("packed-program", {});
    const std::string tool = PIANOLA_TOOL_PATH;
    ASSERT_EQ(runCommand(shellQuote(tool) + " pack --fast -o " + shellQuote(program)).status, 0);
    // An empty /proc in a mount namespace of its own (as an unprivileged user).
    const CommandResult r =
        runCommand("unshare -r -m sh -c " + shellQuote("mount -t tmpfs none /proc && exec " + shellQuote(program)));
    // rfind with position 0 tests for a prefix. The && and exec in the command above mean that a
    // failed mount never starts the program, and that otherwise the status is the program's own.
    // These prefixes thus tell a refused namespace from a real failure.
    if (r.err.rfind("unshare:", 0) == 0 || r.err.rfind("mount:", 0) == 0)
        GTEST_SKIP() << "no mount namespace here: " << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot read its own file to find its song: /proc/self/exe: cannot open"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(/proc is not mounted)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
}
