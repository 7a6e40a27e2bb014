// The plugin on several threads as hosts drive it: a session restored from
// another thread while notes and the singer play, and the bank file rewritten
// in place while it plays. These tests also run under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "plugin/lv2_host.h"
#include "support/temp_files.h"

namespace {

constexpr int kRate = 44100;
constexpr uint32_t kBlock = 256;
constexpr uint32_t kPollBlocks = kRate / 4 / kBlock;  // the plugin looks at its file every quarter second
constexpr const char* kBankText = PIANOLA_LV2_URI "#bank-text";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The song's own bank (globals, the sung text, every patch).
std::string songBank() { return readText(PIANOLA_SOURCE_DIR "/assets/song/bank.toml"); }

// Where the n-th patch of a bank begins (the text's end when it has fewer).
size_t patchStart(const std::string& bank, int n) {
    size_t at = 0;
    for (int i = 0; i <= n && at != std::string::npos; ++i) at = bank.find("\n[[patch]]", at + 1);
    return at == std::string::npos ? bank.size() : at + 1;
}

std::string tempBank(const std::string& name, const std::string& text) {
    return writeTempFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Replaces a file's contents in place, as an editor that truncates and
// writes does, in the steps given: `step(k)` runs after the k-th step
// (0: emptied, 1: the first `split` bytes written, 2: all written and closed).
void rewriteInPlace(const std::string& path, const std::string& text, size_t split,
                    const std::function<void(int)>& step) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    step(0);
    ASSERT_EQ(::write(fd, text.data(), split), static_cast<ssize_t>(split));
    step(1);
    ASSERT_EQ(::write(fd, text.data() + split, text.size() - split), static_cast<ssize_t>(text.size() - split));
    ::close(fd);
    step(2);
}

// Notes on three channels and on channel 16, which sings the bank's text one
// syllable a note: each ends and the next one starts every eighth of a second
// of `block` counts.
void playNotes(Lv2Host& host, uint64_t block) {
    constexpr uint64_t kPeriod = kRate / 8 / kBlock;
    if (block % kPeriod != 0) return;
    const uint64_t k = block / kPeriod;
    for (uint8_t ch : {0, 1, 2, 15}) {
        auto note = [ch](uint64_t n) { return static_cast<uint8_t>(48 + (n * 7 + ch * 5) % 24); };
        if (k > 0) host.midi(0, {static_cast<uint8_t>(0x80 | ch), note(k - 1), 0});
        host.midi(1, {static_cast<uint8_t>(0x90 | ch), note(k), 100});
    }
}

float runBlock(Lv2Host& host) {
    std::vector<float> left(kBlock), right(kBlock);
    host.run(kBlock, left.data(), right.data());
    float peak = 0.0f;
    for (uint32_t i = 0; i < kBlock; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    return peak;
}

// Delivers what the worker has to hand over.
void deliver(Lv2Host& host) {
    for (int i = 0; i < 3; ++i) {
        host.run(0, nullptr, nullptr);
        host.settle();
    }
    host.run(0, nullptr, nullptr);
}

// Two sessions of the song's bank cut after three patches: as it is, and
// with another sung text and another first patch, each with its own file.
struct TwoSessions {
    std::string textA = songBank().substr(0, patchStart(songBank(), 3));
    std::string textB = textA;
    std::string pathA, pathB, sessionA, sessionB;

    TwoSessions() {
        textB.replace(textB.find("!DHAX_ !kwIH_k"), 14, "!hEH_lOW !wER_");
        textB.replace(textB.find("polyphony = 1"), 13, "polyphony = 2");
        pathA = tempBank("session-a.toml", textA);
        pathB = tempBank("session-b.toml", textB);
        Lv2Host maker(kRate);
        maker.loadBank(pathA);
        sessionA = maker.saveState();
        maker.loadBank(pathB);
        sessionB = maker.saveState();
    }
    ~TwoSessions() {
        std::filesystem::remove(pathA);
        std::filesystem::remove(pathB);
    }
};

TEST(PluginThreads, RestoreBesideRunWhileNotesAndTheSingerPlay) {
    TwoSessions s;
    ASSERT_NE(s.sessionA.find("session-a.toml"), std::string::npos);
    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();

    constexpr int kRestores = 2000;
    std::atomic<bool> restoring{true};
    std::thread restorer([&] {
        for (int i = 0; i < kRestores; ++i) {
            EXPECT_TRUE(host.restoreState(i % 2 == 0 ? s.sessionA : s.sessionB, true));
            // save() may run beside run() as well, never beside restore().
            const std::string saved = host.savedValues()[kBankText];
            EXPECT_EQ(saved, i % 2 == 0 ? s.textA : s.textB);
        }
        restoring = false;
    });
    float peak = 0.0f;
    uint64_t block = 0;
    for (; restoring || block < 4 * kRate / kBlock; ++block) {
        playNotes(host, block);
        peak = std::max(peak, runBlock(host));
    }
    restorer.join();
    deliver(host);

    const std::string last = kRestores % 2 == 0 ? s.textB : s.textA;
    EXPECT_EQ(host.savedValues()[kBankText], last);
    EXPECT_EQ(host.notifiedPath(), kRestores % 2 == 0 ? s.pathB : s.pathA);  // the audio thread has it
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(host.allocations(), 0);
    EXPECT_EQ(countLines(host.log(), "error: "), 0u) << testing::PrintToString(host.log());
}

// Two instances, each on an audio thread of its own as a host may run
// them: one starts afresh again and again (transport starts and system
// resets) while the other plays on. A start writes nothing the other
// instance reads, and both keep sounding.
TEST(PluginThreads, TwoInstancesOneStartingAfreshWhileTheOtherPlays) {
    Lv2Host a(kRate), b(kRate);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    a.activate();
    b.activate();
    constexpr uint64_t kBlocks = 3 * kRate / kBlock;
    float peaks[2] = {};
    const auto play = [&](Lv2Host& host, bool restarting, float& peak) {
        for (uint64_t block = 0; block < kBlocks; ++block) {
            if (restarting && block % 16 == 0) host.position(7, block % 32 == 0 ? 1.0f : 0.0f, 0);
            if (restarting && block % 16 == 8) host.midi(3, {0xFF});
            playNotes(host, block);
            peak = std::max(peak, runBlock(host));
        }
    };
    std::thread first([&] { play(a, true, peaks[0]); });
    std::thread second([&] { play(b, false, peaks[1]); });
    first.join();
    second.join();
    EXPECT_GT(peaks[0], 0.01f);
    EXPECT_GT(peaks[1], 0.01f);
    EXPECT_EQ(a.allocations(), 0);
    EXPECT_EQ(b.allocations(), 0);
}

// A host that restores on its own thread while run() is not running hears
// just what one that restores beside run() hears once the worker has
// handed the bank over.
TEST(PluginThreads, RestoreWithOrWithoutThreadSafetySoundsTheSame) {
    TwoSessions s;
    std::vector<std::vector<float>> outputs;
    for (bool threadSafe : {true, false}) {
        Lv2Host host(kRate);
        host.activate();
        ASSERT_TRUE(host.restoreState(s.sessionB, threadSafe));
        if (threadSafe) deliver(host);
        std::vector<float> out;
        std::vector<float> left(kBlock), right(kBlock);
        for (uint64_t block = 0; block < 2 * kRate / kBlock; ++block) {
            playNotes(host, block);
            host.run(kBlock, left.data(), right.data());
            out.insert(out.end(), left.begin(), left.end());
            out.insert(out.end(), right.begin(), right.end());
        }
        EXPECT_EQ(host.savedValues()[kBankText], s.textB);
        EXPECT_EQ(host.notifiedPath(), s.pathB);
        outputs.push_back(out);
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

// A restore beside run() needs the host's worker to hand its bank over;
// offered without one, it changes nothing and says so.
TEST(PluginThreads, ThreadSafeRestoreWithoutAWorkerChangesNothing) {
    TwoSessions s;
    Lv2Host host(kRate);
    host.activate();
    host.restoreState(s.sessionA);
    host.restoreState(s.sessionB, true, false);
    EXPECT_EQ(host.savedValues()[kBankText], s.textA);
    EXPECT_EQ(countLines(host.log(), "error: pianola: a thread-safe restore came without the host's worker"), 1u)
        << testing::PrintToString(host.log());
}

// The bank rewritten in place a thousand times while a note and the singer
// play. Every rewrite leaves the file empty and then half written for a few
// blocks, shorter than the time between two looks at it. Then it stays whole
// for a while, mostly short, sometimes long enough to be loaded. Every
// reload must be a whole version, not older than the one before, as the
// saved state shows. Each version has its own length, so no two states of
// the file share a size.
TEST(PluginThreads, BankRewrittenInPlaceReloadsOnlyWholeVersions) {
    const std::string base = songBank().substr(0, patchStart(songBank(), 3));
    const size_t torn = patchStart(base, 1);  // a half that compiles: the globals, the text and one patch
    ASSERT_LT(torn + 1200, base.size());
    auto version = [&](int i) { return "# version " + std::string(static_cast<size_t>(i), '-') + "\n" + base; };
    const std::string path = tempBank("rewritten.toml", version(0));

    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();
    host.loadBank(path);
    ASSERT_EQ(host.savedValues()[kBankText], version(0));

    std::mt19937 random(26);
    uint64_t block = 0;
    int newest = 0, reloads = 0;  // the newest whole version on disk; reloads seen
    int lastLoaded = 0;
    size_t notes = countLines(host.log(), "note: ");
    auto play = [&](uint32_t blocks, bool patient) {
        for (uint32_t b = 0; b < blocks; ++b, ++block) {
            playNotes(host, block);
            runBlock(host);
            if (patient && b % 4 == 3) host.settle();
            const size_t now = countLines(host.log(), "note: ");
            if (now == notes) continue;
            notes = now;
            ++reloads;
            const std::string saved = host.savedValues()[kBankText];
            const auto dashes = static_cast<int>(saved.size()) - static_cast<int>(version(0).size());
            ASSERT_TRUE(dashes >= lastLoaded && dashes <= newest && saved == version(dashes))
                << "reload " << reloads << ": " << saved.size() << " bytes, newest version " << newest;
            lastLoaded = dashes;
        }
    };
    for (int i = 1; i <= 1000; ++i) {
        const std::string text = version(i);
        rewriteInPlace(path, text, text.size() - (base.size() - torn), [&](int step) {
            if (step == 2) newest = i;
            if (step < 2) play(random() % 3, false);
        });
        const bool stays = random() % 20 < 3;
        play(stays ? 2 * kPollBlocks + random() % kPollBlocks : random() % 10, stays);
        if (HasFatalFailure()) return;
    }
    play(3 * kPollBlocks, true);
    EXPECT_EQ(host.savedValues()[kBankText], version(1000));
    EXPECT_GT(reloads, 50);
    EXPECT_EQ(countLines(host.log(), "error: "), 0u) << testing::PrintToString(host.log());
    EXPECT_EQ(host.allocations(), 0);
    std::filesystem::remove(path);
}

}  // namespace
