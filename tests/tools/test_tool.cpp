/*
 * Runs the built command-line tool on small song images and checks its exit status, output text
 * and error text. Most tests build a SongData from a fixture, alter it, turn it into bytes with
 * songBuild and write them to a temporary file, whose quoted path goes to the tool helper. Output
 * is then split with lines and compared line by line, so the expected strings pin the tool's exact
 * text format. The last test instead reads the tool's own help and holds it against the README.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fixtures.h"

namespace {

const std::string kTool = PIANOLA_TOOL_PATH;

// The arguments go into the command line as they stand, so callers must pass any path through
// shellQuote first.
CommandResult tool(const std::string& args) { return runCommand(shellQuote(kTool) + " " + args); }

// Splits at newlines. A final newline adds no empty entry, so "a\nb\n" gives two lines and the
// out.back() and out.size() checks see real output; blank lines in the middle are kept as empty
// strings.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further newline, end is npos and the count is huge; substr cuts it to what is
        // left.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(Tool, BlocksTracesTheWorkedExample) {
    const std::string song = writeTempFile("worked.bin", songBuild(fixtureWorkedExample()));
    const CommandResult r = tool("blocks " + shellQuote(song));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_GE(out.size(), 3u);
    // A line holds the frame, the tick and the block's bytes in hex up to the closing fd.
    EXPECT_EQ(out[0], "0 0 c0 00 c1 01 c2 02 c5 04 c6 05 c7 06 c8 07 c9 08 ca 09 fd");
    // rfind with position 0 tests a prefix, so the rest of this longer block is left open.
    EXPECT_EQ(out[1].rfind("127 1 c0 00 b0 06 0c 07 5c e0 00 40 c1 01", 0), 0u) << out[1];
    EXPECT_EQ(out[2], "4606 36 91 30 00 fd");
    // It ends after the step that ends the song (the last notes at tick 210).
    EXPECT_EQ(out.back().substr(out.back().find(' ') + 1, 4), "210 ");

    // Positioning steps print "-" for the frame; smaller chunks change nothing.
    const CommandResult from = tool("blocks " + shellQuote(song) + " --from 50");
    ASSERT_EQ(from.status, 0) << from.err;
    EXPECT_EQ(lines(from.out)[0].rfind("- 0 c0 00", 0), 0u);
    // Frames count from the starting point: 50 ms at 44100 Hz are 2205 frames.
    EXPECT_EQ(lines(from.out)[2], "2401 36 91 30 00 fd");  // 4606 - 2205
    EXPECT_EQ(tool("blocks " + shellQuote(song) + " --chunk 7").out, r.out);
}

TEST(Tool, BlocksPrintsEveryByteOfEachBlock) {
    // 2046 notes after the first of two programs at tick 4: one block of 4096
    // bytes, then the second program.
    SongData s = fixtureSongBase();
    // With no global event the tool falls back to its default tempo, which the frame of the last
    // block below depends on.
    s.globals.clear();
    s.channels[0].programs = {{4, 1, 0}, {4, 2, 0}};
    // The block fills exactly: 2 bytes of program change, one 90 status shared by the notes, 2046
    // * 2 = 4092 data bytes and the closing fd make 4096. One note fewer or more would no longer
    // test the limit.
    for (int i = 0; i < 2046; ++i) s.channels[0].notes.push_back({4, static_cast<uint8_t>(i % 128), 1});
    s.channels[0].notes.push_back({8, 0, 0});
    // Three records, so that programs 1 and 2 both exist.
    s.patchMap = patchMapBuild({fixturePatchRecord(), fixturePatchRecord(), fixturePatchRecord()});
    const std::string song = writeTempFile("full-block.bin", songBuild(s));
    const CommandResult r = tool("blocks " + shellQuote(song));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u);
    // Each byte prints as a space and two hex digits, hence 3 * 4096 characters after the frame
    // and tick.
    EXPECT_EQ(out[0].size(), std::string("0 4").size() + 3 * 4096);
    EXPECT_EQ(out[0].rfind("0 4 c0 01 90 00 01 01 01", 0), 0u);
    // The last note is number 2045, and 2045 % 128 = 125 = 0x7d.
    EXPECT_EQ(out[0].substr(out[0].size() - 9), " 7d 01 fd");
    EXPECT_EQ(out[1], "0 4 c0 02 fd");
    // Four ticks of 128 to a quarter at half a second a quarter are 689.06 frames, cut to 689. The
    // status 90 is sent again in the new block.
    EXPECT_EQ(out[2], "689 8 90 00 00 fd");
}

TEST(Tool, BeatsAndInfo) {
    SongData s = fixtureSongBase();
    s.songLength = 59063;
    s.channels[0].notes = {{0, 60, 1}, {59063, 60, 0}};
    s.texts = {"hh eh l ow"};
    const std::string song = writeTempFile("beats.bin", songBuild(s));
    const CommandResult beats = tool("beats " + shellQuote(song));
    ASSERT_EQ(beats.status, 0) << beats.err;
    const auto out = lines(beats.out);
    // A line comes every 128 / 8 = 16 ticks, and 59063 / 16 = 3691.4, so they run from 0 to 3691.
    ASSERT_EQ(out.size(), 3692u);
    EXPECT_EQ(out[32], "32 1486 0x10020");
    // Step 3691 is tick 59056, or 171409 ms. The hex value packs bar 0x73 = 115, step 0x0b = 11
    // and 0x20 = 32 steps a bar: 115 * 32 + 11 = 3691.
    EXPECT_EQ(out[3691], "3691 171409 0x730b20");

    const CommandResult info = tool("info " + shellQuote(song));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("timeDivision 128\nsongLength 59063\nglobalEvents 1\n"
                            "global 0 tick 0 tempo 371519 signature 4/4 third 8\n"
                            "channel 1 notes 2 programs 0 bends 0 controllers 0 0 0 0 0 0 0\n"
                            "channel 2 notes 0\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("patches 1 offsets 4\n"), std::string::npos);
    EXPECT_NE(info.out.find("text 0 \"hh eh l ow\"\n"), std::string::npos);
    const CommandResult json = tool("info --json " + shellQuote(song));
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"texts\": [\"hh eh l ow\"]"), std::string::npos) << json.out;
}

TEST(Tool, MalformedImagesAreRejectedWithTheirPlace) {
    const auto good = songBuild(fixtureWorkedExample());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    // Cut just after channel 1's program count of 2, whose list would need 2 * 4 = 8 bytes.
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 40),
                     ": byte 40: channel 1 program list of 8 bytes runs past the end of the image (0 bytes left)"});
    auto oversized = good;
    // Byte 39 is the top byte of the little-endian count, so (2 + 2^24) * 4 = 67108872 bytes are
    // asked for. The offsets here follow the fixture's layout and must change with it.
    oversized[12 + 10 + 4 + 5 * 2 + 3] = 0x01;  // channel 1's program count: 2 + 2^24 events
    cases.push_back({"oversized", oversized, ": byte 40: channel 1 program list of 67108872 bytes runs past the end"});
    SongData texts = fixtureWorkedExample();
    texts.texts = {"aa"};
    auto badText = songBuild(texts);
    badText[badText.size() - 7] = 0x40;
    cases.push_back({"text", badText, "speech text 0 offset 64 lies outside its block"});
    auto badPatch = good;
    // The map's 940 bytes end 4 bytes before the image does, and its offsets take 4 bytes each.
    // The new low byte makes entry 9 read 0x3F0 = 1008, past 940.
    badPatch[good.size() - 4 - 940 + 4 * 9] = 0xF0;  // patch 9's record offset
    cases.push_back({"patch", badPatch, "patch 9 record at map offset 1008 runs past the patch map's end"});
    auto badValue = good;
    // The two notes are stored field by field, so the velocities come after 4 * 2 bytes of other
    // fields.
    badValue[12 + 10 + 4 + 4 * 2] = 0xFF;  // channel 1's first velocity
    cases.push_back({"value", badValue, ": byte 34: channel 1 note list: velocity of event 0 sums to 255, above 127"});
    for (const Case& c : cases) {
        const std::string path = writeTempFile(std::string(c.name) + ".bin", c.bytes);
        const std::string wav = writeTempFile(std::string(c.name) + ".wav", {});
        // writeTempFile has just created the file; it must go, or the check after the commands
        // could not tell whether render wrote it.
        std::filesystem::remove(wav);
        for (const std::string& cmd :
             {"info " + shellQuote(path), "render " + shellQuote(path) + " -o " + shellQuote(wav) + " --seconds 1"}) {
            const CommandResult r = tool(cmd);
            EXPECT_EQ(r.status, 2) << c.name << ": " << cmd;
            EXPECT_NE(r.err.find(path + ": byte "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(r.out.empty());
        }
        EXPECT_FALSE(std::filesystem::exists(wav)) << c.name;
    }
}

TEST(Tool, CommandLineErrorsAndHelp) {
    for (const char* sub : {"info", "blocks", "beats", "render"}) {
        const CommandResult help = tool(std::string(sub) + " --help");
        EXPECT_EQ(help.status, 0) << sub;
        EXPECT_NE(help.out.find("Usage"), std::string::npos) << sub;
    }
    EXPECT_EQ(tool("render").status, 2);                        // no output file
    EXPECT_EQ(tool("render -o x.wav --format mp3").status, 2);  // unknown format
    EXPECT_EQ(tool("info /nonexistent/song.bin").status, 2);
    const CommandResult rate = tool("render -o /tmp/never.wav --rate 200000 --seconds 1");
    EXPECT_EQ(rate.status, 2);
    EXPECT_NE(rate.err.find("--rate: 200000 is not from 8000 to 96468"), std::string::npos) << rate.err;
    EXPECT_FALSE(std::filesystem::exists("/tmp/never.wav"));
    // Options the tool no longer has are refused like any unknown one.
    const CommandResult threads = tool("render --threads 8 -o /tmp/never.wav --seconds 1");
    EXPECT_EQ(threads.status, 2);
    EXPECT_EQ(threads.err, "pianola-tool: The following argument was not expected: --threads (see --help)\n");
    EXPECT_FALSE(std::filesystem::exists("/tmp/never.wav"));
}

// Every subcommand the tool lists in its help answers --help and is
// described in the README's pianola-tool section (docs/add-a-command.md).
TEST(Tool, EverySubcommandHasHelpAndIsInTheReadme) {
    std::ifstream in(PIANOLA_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const size_t from = readme.find("\n## pianola-tool\n");
    ASSERT_NE(from, std::string::npos) << "README.md has no \"## pianola-tool\" section";
    // The search starts at from + 1 to pass over this section's own heading. "### " headings do
    // not end the section, and if it is the last one, substr stops at the end of the text.
    const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);

    const CommandResult help = tool("--help");
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> subcommands;
    bool listed = false;
    // Below "Subcommands:", the first word of each indented line is taken as a name. Blank lines
    // are passed over, and the first unindented text ends the list.
    for (const std::string& line : lines(help.out)) {
        if (line.rfind("Subcommands:", 0) == 0) {
            listed = true;
        } else if (listed && line.rfind("  ", 0) == 0) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            subcommands.push_back(name);
        } else if (listed && !line.empty()) {
            break;
        }
    }
    // Guards against a changed help layout, with which the loop below would check nothing and
    // pass.
    ASSERT_GE(subcommands.size(), 2u) << help.out;
    for (const std::string& sub : subcommands) {
        const CommandResult usage = tool(sub + " --help");
        EXPECT_EQ(usage.status, 0) << sub;
        EXPECT_NE(usage.out.find("Usage"), std::string::npos) << sub;
        // The space after the name keeps one name from matching the start of a longer one. It also
        // means the README must show something after the name inside the backticks, such as an
        // argument.
        const bool described = section.find("`pianola-tool " + sub + " ") != std::string::npos ||
                               section.find("`" + sub + " ") != std::string::npos;
        EXPECT_TRUE(described) << "README.md's pianola-tool section does not describe `" << sub << "`";
    }
}
