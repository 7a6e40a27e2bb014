/*
 * Runs the command-line tool and turns its output into what the plugin tests compare with or play:
 * timed messages, the frames of ticks, a reference render and bank texts. The tool is started
 * through toolOutput(), so a failing command fails the running test. Renders are kept in a cache
 * folder and used again while the tool and the song stay the same.
 */
#include "plugin/plugin_song.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "files/input_file.h"
#include "songs/bank.h"
#include "songs/patch_bank.h"
#include "support/fixtures.h"

// The arguments are passed on as they stand, so callers quote paths themselves. A failure is
// recorded but does not stop the caller, which gets whatever was printed.
std::string toolOutput(const std::string& arguments) {
    const CommandResult r = runCommand(shellQuote(PIANOLA_TOOL_PATH) + " " + arguments);
    EXPECT_EQ(r.status, 0) << arguments << ": " << r.err;
    return r.out;
}

std::vector<TimedMessage> songMessages(const std::string& song, int rate) {
    const std::string out =
        toolOutput("blocks " + (song.empty() ? "" : shellQuote(song) + " ") + "--rate " + std::to_string(rate));
    std::vector<TimedMessage> messages;
    std::istringstream lines(out);
    std::string line;
    // Kept across lines, since a block may begin with data bytes under the status of an earlier
    // one. The line "480 2 90 3C 64 FD" gives the message 90 3C 64 at frame 480.
    uint8_t status = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string frame, tick, hex;
        words >> frame >> tick;
        EXPECT_NE(frame, "-") << "a block while positioning: " << line;
        std::vector<uint8_t> block;
        while (words >> hex) block.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
        messagesFromBlock(std::stoull(frame), block, status, messages);
    }
    return messages;
}

std::map<uint64_t, uint64_t> songTickFrames(const std::string& song, int rate) {
    std::map<uint64_t, uint64_t> frames;
    std::istringstream lines(toolOutput("blocks " + shellQuote(song) + " --rate " + std::to_string(rate)));
    std::string line, frame, tick;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        words >> frame >> tick;
        // emplace keeps the first frame of a tick when several blocks share it; lines without a
        // frame are skipped.
        if (frame != "-") frames.emplace(std::stoull(tick), std::stoull(frame));
    }
    return frames;
}

std::vector<float> songReference(const std::string& song, int rate, const std::string& key) {
    // The key names the tool's build and the song's bytes, so no render of
    // an older engine or song is taken for this one.
    std::vector<uint8_t> bytes;
    if (!song.empty()) {
        std::string error;
        EXPECT_TRUE(inputRead(song, kSongImageInput, bytes, error)) << error;
    }
    const auto built = std::filesystem::last_write_time(PIANOLA_TOOL_PATH).time_since_epoch().count();
    const size_t content = std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
    std::filesystem::create_directories(PIANOLA_TEST_CACHE);
    const std::string path = std::string(PIANOLA_TEST_CACHE) + "/" + key + "-" + std::to_string(rate) + "-" +
                             std::to_string(built) + "-" + std::to_string(content) + ".wav";
    if (!std::filesystem::exists(path)) {
        // The process id keeps test processes that render the same song at once from writing to
        // one file.
        const std::string part = path + "." + std::to_string(::getpid()) + ".part.wav";
        toolOutput("render " + (song.empty() ? "" : shellQuote(song) + " ") + "--rate " + std::to_string(rate) +
                   " --format float -o " + shellQuote(part));
        std::filesystem::rename(part, path);  // whole files only, whoever renders first
    }
    return readWav(path);
}

// Compares bits, so 0.0 and -0.0 differ. Without a difference it returns the number of frames
// compared: 200 and 180 floats with a limit of 1000 give 90. Callers must check that against the
// length they expect.
uint64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, uint64_t frames) {
    const uint64_t n = std::min<uint64_t>({a.size() / 2, b.size() / 2, frames});
    for (uint64_t i = 0; i < n; ++i) {
        if (std::memcmp(&a[2 * i], &b[2 * i], 2 * sizeof(float)) != 0) return i;
    }
    return n;
}

std::string bankFileText(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(inputRead(path, kBankInput, bytes, error)) << error;
    return {bytes.begin(), bytes.end()};
}

std::string starterBankText() {
    // An empty file that provides the path; the tool writes the bank there, and it is removed once
    // read.
    const std::string path = writeTempFile("starter-bank.toml", {});
    toolOutput("starter-bank -o " + shellQuote(path));
    std::string text = bankFileText(path);
    std::filesystem::remove(path);
    return text;
}

std::string toneBank(uint8_t transpose) {
    PatchBank bank;
    bank.globalParams = fixtureQuietGlobals();
    BankPatch patch;
    patch.name = "tone";
    patch.record = fixtureTonePatch(3);
    // Must follow the assignment of the whole record, which would overwrite it.
    patch.record[VoiceTranspose] = transpose;
    bank.patches.push_back(patch);
    return bankWrite(bank, BankStyle::SpelledOut);  // every value, for tests that edit it
}
