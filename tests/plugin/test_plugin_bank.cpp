// The bank parameter while audio runs: a bank edited on disk is heard after
// the worker has compiled it, a broken one keeps the old sound exactly and
// says where it is broken, and the host is told the chosen file. The worker
// runs on its own thread; run() keeps going meanwhile and never allocates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "plugin/lv2_host.h"
#include "plugin/plugin_song.h"
#include "support/fixtures.h"

namespace {

constexpr int kRate = 44100;
constexpr uint32_t kBlock = 256;

// Replaces the file as editors do: a new file renamed over the old one.
void writeBank(const std::string& path, const std::string& text) {
    const std::string written = writeTempFile("bank.new", std::vector<uint8_t>(text.begin(), text.end()));
    std::filesystem::rename(written, path);
}

// A held note of the tone patch from frame 0, played in blocks of kBlock
// frames for `seconds`. `change` runs once when `changeAt` seconds have
// played. The worker runs meanwhile; if the log has not reached
// `logLines` lines half a second before the end, the host waits for the
// worker once, as a slow machine would make it.
std::vector<float> holdNote(Lv2Host& host, double seconds, double changeAt, const std::function<void()>& change,
                            size_t logLines, uint32_t* silentBlocks) {
    const auto frames = static_cast<uint64_t>(seconds * kRate);
    std::vector<float> out(2 * frames), left(kBlock), right(kBlock);
    host.midi(0, {0x90, 60, 100});
    bool changed = false, waited = false;
    *silentBlocks = 0;
    for (uint64_t done = 0; done + kBlock <= frames; done += kBlock) {
        if (!changed && done >= changeAt * kRate) {
            change();
            changed = true;
        }
        if (changed && !waited && done >= frames - kRate / 2 && host.log().size() < logLines) {
            host.settle();
            waited = true;
        }
        host.run(kBlock, left.data(), right.data());
        float peak = 0.0f;
        for (uint32_t i = 0; i < kBlock; ++i) {
            out[2 * (done + i)] = left[i];
            out[2 * (done + i) + 1] = right[i];
            peak = std::max(peak, std::fabs(left[i]));
        }
        if (done > 0 && peak < 0.05f) ++*silentBlocks;
        if (changed) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return out;
}

struct BankFiles {
    std::string path = writeTempFile("tone-bank.toml", {});
    BankFiles() { writeBank(path, toneBank(64)); }
    ~BankFiles() { std::filesystem::remove(path); }
};

std::vector<float> unchangedRun(const std::string& bank, double seconds) {
    Lv2Host host(kRate);
    host.activate();
    host.loadBank(bank);
    uint32_t silent = 0;
    return holdNote(
        host, seconds, seconds, [] {}, 0, &silent);
}

// How a new bank text reaches the plugin while a note plays: written over
// the chosen file, or written to another file that the host then chooses.
enum class Change { OnDisk, Chosen };

class PluginBankChange : public testing::TestWithParam<Change> {
protected:
    BankFiles files;
    std::string other = writeTempFile("other-bank.toml", {});
    ~PluginBankChange() override { std::filesystem::remove(other); }

    // Where the new text is found, and the action that brings it.
    std::string target() const { return GetParam() == Change::OnDisk ? files.path : other; }
    std::function<void()> bring(Lv2Host& host, const std::string& text) {
        return [this, &host, text] {
            writeBank(target(), text);
            if (GetParam() == Change::Chosen) host.setBank(other);
        };
    }
};

TEST_P(PluginBankChange, NewBankIsHeardWhileTheNotePlays) {
    const std::vector<float> before = unchangedRun(files.path, 3.0);
    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();
    host.loadBank(files.path);
    ASSERT_EQ(countLines(host.log(), "note: "), 1u);
    uint32_t silent = 0;
    const std::vector<float> live = holdNote(host, 3.0, 0.5, bring(host, toneBank(76)), 2, &silent);

    EXPECT_EQ(countLines(host.log(), "note: pianola: " + target() + ": loaded"),
              GetParam() == Change::OnDisk ? 2u : 1u);
    EXPECT_EQ(countLines(host.log(), "error: "), 0u);
    const uint64_t swap = firstDifference(live, before, live.size() / 2);
    EXPECT_GT(swap, static_cast<uint64_t>(0.5 * kRate));
    ASSERT_LT(swap, static_cast<uint64_t>(2.6 * kRate));
    const size_t from = swap + kRate / 10, to = live.size() / 2 - kBlock;
    EXPECT_NEAR(measureFrequency(before, kRate, from, to), 130.81, 0.5);
    EXPECT_NEAR(measureFrequency(live, kRate, from, to), 261.63, 1.0);  // an octave up
    EXPECT_EQ(silent, 0u);
    EXPECT_EQ(host.allocations(), 0);
}

TEST_P(PluginBankChange, BrokenBankKeepsTheSoundAndSaysWhere) {
    const std::vector<float> before = unchangedRun(files.path, 3.0);
    std::string broken = toneBank(76);
    const std::string from = "polyphony = 8";
    ASSERT_NE(broken.find(from), std::string::npos);
    broken.replace(broken.find(from), from.size(), "polyphony = 800");
    int line = 1;
    for (size_t i = 0; i < broken.find("polyphony = 800"); ++i) line += broken[i] == '\n';

    Lv2Host host(kRate);
    host.activate();
    host.loadBank(files.path);
    uint32_t silent = 0;
    const std::vector<float> live = holdNote(host, 3.0, 0.5, bring(host, broken), 3, &silent);

    // Every sample is the old sound's.
    EXPECT_EQ(firstDifference(live, before, live.size() / 2), live.size() / 2);
    EXPECT_EQ(silent, 0u);
    EXPECT_EQ(host.allocations(), 0);
    const std::vector<std::string> log = host.log();
    EXPECT_EQ(countLines(log, "error: pianola: " + target() + ":" + std::to_string(line) + ": "), 1u)
        << testing::PrintToString(log);
    EXPECT_EQ(countLines(log, "error: pianola: " + target() + ": not loaded"), 1u);

    // Mended, it is loaded with the next look at the file.
    writeBank(target(), toneBank(76));
    std::vector<float> left(kBlock), right(kBlock);
    for (int i = 0; i < 2 * kRate / static_cast<int>(kBlock) && countLines(host.log(), "note: ") < 2; ++i) {
        host.run(kBlock, left.data(), right.data());
        if (i % 8 == 0) host.settle();
    }
    EXPECT_EQ(countLines(host.log(), "note: pianola: " + target() + ": loaded"),
              GetParam() == Change::OnDisk ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Banks, PluginBankChange, testing::Values(Change::OnDisk, Change::Chosen),
                         [](const testing::TestParamInfo<Change>& info) {
                             return info.param == Change::OnDisk ? "OnDisk" : "Chosen";
                         });

TEST(PluginBank, ChosenFileIsShownKeptInTheSessionAndWatched) {
    BankFiles files;
    const std::string missing = files.path + ".missing";
    Lv2Host host(kRate);
    host.activate();
    host.loadBank(files.path);
    std::vector<float> left(kBlock), right(kBlock);
    host.run(kBlock, left.data(), right.data());
    EXPECT_EQ(host.notifiedPath(), files.path);

    // A file that cannot be read is still the chosen one; the sound stays.
    host.loadBank(missing);
    host.run(kBlock, left.data(), right.data());
    EXPECT_EQ(host.notifiedPath(), missing);
    EXPECT_EQ(countLines(host.log(), "error: pianola: " + missing + ": cannot open"), 1u)
        << testing::PrintToString(host.log());
    host.getBank();
    host.run(kBlock, left.data(), right.data());
    EXPECT_EQ(host.notifiedPath(), missing);

    host.loadBank(files.path);
    const std::string session = host.saveState();
    EXPECT_NE(session.find("tone-bank.toml"), std::string::npos);
    EXPECT_NE(session.find("osc1-mode"), std::string::npos);  // the bank text itself

    // Restored while the file holds another bank: the session's sound
    // first, then the file's, since it differs.
    writeBank(files.path, toneBank(76));
    Lv2Host restored(kRate);
    ASSERT_TRUE(restored.restoreState(session));
    restored.activate();
    restored.run(kBlock, left.data(), right.data());
    EXPECT_EQ(restored.notifiedPath(), files.path);
    for (int i = 0; i < kRate / static_cast<int>(kBlock) && countLines(restored.log(), "note: ") < 1; ++i) {
        restored.run(kBlock, left.data(), right.data());
        restored.settle();
    }
    EXPECT_EQ(countLines(restored.log(), "note: pianola: " + files.path + ": loaded"), 1u);
    EXPECT_EQ(restored.allocations(), 0);
}

TEST(PluginBank, RatesTheToolDoesNotRenderAreRefused) {
    for (double rate : {192000.0, 96469.0, 7999.0, 1.0}) {
        Lv2Host refused(rate);
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(countLines(refused.log(), "error: pianola: the sample rate " + std::to_string(int(rate)) +
                                                " Hz is outside 8000 to 96468 Hz"),
                  1u)
            << testing::PrintToString(refused.log());
    }
    for (double rate : {8000.0, 96468.0}) EXPECT_TRUE(Lv2Host(rate).ok()) << rate;
    Lv2Host first(kRate);
    ASSERT_TRUE(first.ok());
    // The allocation counter sees the plugin's allocations, so its zero
    // counts in run() mean something.
    EXPECT_GT(first.instantiateAllocations(), 0);
    Lv2Host other(48000);  // instances of one process share the rate
    EXPECT_FALSE(other.ok());
    Lv2Host same(kRate);
    EXPECT_TRUE(same.ok());
}

// Paths that are not regular files are refused at once, with a located
// message and the sound kept; nothing waits for them (a FIFO without a writer
// would block whoever opens it to read).
TEST(PluginBank, PathsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    BankFiles files;
    const std::string fifo = files.path + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = files.path + ".dir";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "a FIFO"}, {"/dev/zero", "a character device"}, {dir, "a directory"}};
    for (const auto& [path, kind] : cases) {
        SCOPED_TRACE(path);
        Lv2Host host(kRate);
        host.activate();
        host.loadBank(files.path);
        host.setBank(path);
        host.run(0, nullptr, nullptr);
        const bool settled = host.settleFor(std::chrono::seconds(5));
        if (!settled) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a waiting open go on
        ASSERT_TRUE(settled);
        std::vector<float> left(kBlock), right(kBlock);
        for (int i = 0; i < kRate / static_cast<int>(kBlock); ++i) {  // a second: the polls look at it
            host.run(kBlock, left.data(), right.data());
            if (i % 4 == 0) host.settle();
        }
        EXPECT_EQ(host.notifiedPath(), path);
        EXPECT_NE(host.saveState().find("osc1-mode"), std::string::npos);  // the sound kept, in the session
        EXPECT_EQ(countLines(host.log(), "error: pianola: " + path + ": is " + kind +
                                             ", not a patch bank file; the sounds stay as they were"),
                  1u)
            << testing::PrintToString(host.log());
        EXPECT_EQ(host.allocations(), 0);
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(dir);
}

// An editor that empties the file and writes it later: the empty file is one
// being written, so the old sound stays until the text is whole. A chosen
// file that is empty is taken once it has been written.
TEST(PluginBank, AnEmptyFileIsOneBeingWritten) {
    BankFiles files;
    Lv2Host host(kRate);
    host.activate();
    host.loadBank(files.path);
    std::vector<float> left(kBlock), right(kBlock);
    auto play = [&](double seconds) {
        for (int i = 0; i < seconds * kRate / kBlock; ++i) {
            host.run(kBlock, left.data(), right.data());
            if (i % 4 == 0) host.settle();
        }
    };
    std::filesystem::resize_file(files.path, 0);
    play(1.5);
    EXPECT_EQ(countLines(host.log(), "note: pianola: " + files.path + ": loaded"), 1u);
    EXPECT_EQ(host.savedValues()[PIANOLA_LV2_URI "#bank-text"], toneBank(64));
    writeBank(files.path, toneBank(76));
    play(1.0);
    EXPECT_EQ(host.savedValues()[PIANOLA_LV2_URI "#bank-text"], toneBank(76));

    const std::string empty = writeTempFile("empty-bank.toml", {});
    host.loadBank(empty);
    EXPECT_EQ(countLines(host.log(), "note: pianola: " + empty + ": empty or being written"), 1u);
    play(1.0);
    EXPECT_EQ(host.savedValues()[PIANOLA_LV2_URI "#bank-text"], toneBank(76));
    writeBank(empty, toneBank(64));
    play(1.0);
    EXPECT_EQ(host.savedValues()[PIANOLA_LV2_URI "#bank-text"], toneBank(64));
    EXPECT_EQ(countLines(host.log(), "error: "), 0u) << testing::PrintToString(host.log());
    EXPECT_EQ(host.allocations(), 0);
    std::filesystem::remove(empty);
}

TEST(PluginBank, Lv2InfoReadsTheBundleWithoutWarning) {
    const CommandResult r = runCommand("LV2_PATH=" + shellQuote(std::string(PIANOLA_LV2_PATH) + ":/usr/lib/lv2") +
                                       " lv2info " + PIANOLA_LV2_URI);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Instrument Plugin"), std::string::npos) << r.out;
    for (const char* symbol : {"control", "notify", "out_left", "out_right"}) {
        EXPECT_NE(r.out.find(std::string("Symbol:      ") + symbol), std::string::npos) << symbol;
    }
    EXPECT_NE(r.out.find("Author:            The Pianola developers"), std::string::npos) << r.out;
}

// Every Turtle file of the bundle against the LV2 specifications installed.
TEST(PluginBank, TheBundleValidates) {
    const std::string bundle = std::string(PIANOLA_LV2_PATH) + "/pianola.lv2/";
    const CommandResult r = runCommand("lv2_validate " + shellQuote(bundle + "manifest.ttl") + " " +
                                       shellQuote(bundle + "pianola.ttl") + " " + shellQuote(bundle + "presets.ttl"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Found 0 errors"), std::string::npos) << r.out.substr(r.out.size() - 2000) << r.err;
}

// The factory presets: the starter bank as the tool writes it and the
// song's own bank, each loaded as a host loads a preset.
TEST(PluginBank, FactoryPresetsAreTheStarterBankAndTheSongsBank) {
    const std::map<std::string, std::string> want = {
        {PIANOLA_LV2_URI "#preset-starter-bank", starterBankText()},
        {PIANOLA_LV2_URI "#preset-song-bank", bankFileText(std::string(PIANOLA_SOURCE_DIR) + "/assets/song/bank.toml")},
    };
    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();
    const std::map<std::string, std::string> presets = host.presets();
    EXPECT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets.at(PIANOLA_LV2_URI "#preset-starter-bank"), "General MIDI starter bank");
    EXPECT_EQ(presets.at(PIANOLA_LV2_URI "#preset-song-bank"), "The built-in song's bank");
    for (const auto& [uri, text] : want) {
        SCOPED_TRACE(uri);
        ASSERT_TRUE(host.loadPreset(uri));
        EXPECT_EQ(host.savedValues()[PIANOLA_LV2_URI "#bank-text"], text);
    }
    EXPECT_EQ(countLines(host.log(), "error: "), 0u) << testing::PrintToString(host.log());
}

// Program names for hosts that read MIDNAM documents: the loaded bank's
// programs by name on every channel, the host told whenever they change,
// names written as XML text.
TEST(PluginBank, ProgramNamesFollowTheLoadedBank) {
    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();
    const std::string song = host.midnam();
    EXPECT_NE(song.find("<Patch Number=\"0\" Name=\"kick\" ProgramChange=\"0\"/>"), std::string::npos) << song;
    EXPECT_NE(song.find("<ChannelNameSetAssign Channel=\"16\" NameSet=\"Bank\"/>"), std::string::npos);

    std::string text = toneBank();
    text.replace(text.find("name = \"tone\""), 13, "name = \"A & B <c>\"");
    const std::string bank = writeTempFile("named-bank.toml", std::vector<uint8_t>(text.begin(), text.end()));
    const int before = host.namesChanged();
    host.loadBank(bank);
    EXPECT_GT(host.namesChanged(), before);
    const std::string named = host.midnam();
    EXPECT_NE(named.find("<Patch Number=\"0\" Name=\"A &amp; B &lt;c&gt;\" ProgramChange=\"0\"/>"), std::string::npos)
        << named;
    EXPECT_EQ(named.find("kick"), std::string::npos);
    std::filesystem::remove(bank);

    const std::string starter = writeTempFile("named-starter.toml", {});
    toolOutput("starter-bank -o " + shellQuote(starter));
    host.loadBank(starter);
    const std::string gm = host.midnam();
    EXPECT_NE(gm.find("Name=\"acoustic grand piano\" ProgramChange=\"0\""), std::string::npos);
    EXPECT_NE(gm.find("Name=\"gunshot\" ProgramChange=\"127\""), std::string::npos);
    std::filesystem::remove(starter);
}

}  // namespace
