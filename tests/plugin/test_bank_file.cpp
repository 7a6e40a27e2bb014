// The plugin's look at its bank file: a version is read only once two polls
// in a row have seen it, only whole, only from a regular file, and never for
// long.
#include "plugin/bank_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_files.h"

namespace {

std::string tempText(const std::string& name, const std::string& text) {
    return writeTempFile(name, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(BankFile, AWholeFileIsReadWithTheStampItWasPolledWith) {
    const std::string path = tempText("whole.toml", "[globals]\n");
    std::string text, error;
    EXPECT_EQ(bankFileRead(path, fileStampOf(path), kBankReadLimit, text, error), BankRead::Whole);
    EXPECT_EQ(text, "[globals]\n");
    std::filesystem::remove(path);
}

// Empty, or no longer the version the polls saw: being written, so nothing
// is read and nothing is said.
TEST(BankFile, AnEmptyOrChangedFileIsOneBeingWritten) {
    const std::string empty = tempText("empty.toml", "");
    const std::string changed = tempText("changed.toml", "[globals]\n");
    const FileStamp before = fileStampOf(changed);
    tempText("changed.toml", "[globals]\nreverb-decay = 1\n");
    for (const auto& [path, stamp] : {std::pair{empty, fileStampOf(empty)}, std::pair{changed, before}}) {
        SCOPED_TRACE(path);
        std::string text = "stale", error;
        EXPECT_EQ(bankFileRead(path, stamp, kBankReadLimit, text, error), BankRead::Changing);
        EXPECT_EQ(text, "");
        EXPECT_EQ(error, "");
    }
    std::filesystem::remove(empty);
    std::filesystem::remove(changed);
}

TEST(BankFile, OnlyRegularFilesAreReadAndNeverForLong) {
    const std::string fifo = tempText("bank.fifo", "");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it to read would wait
    const std::string dir = std::filesystem::path(fifo).parent_path().string();
    const std::string file = tempText("slow.toml", std::string(1 << 20, '#'));
    struct Case {
        std::string path;
        std::chrono::nanoseconds limit;
        std::string error;
    };
    for (const Case& c : {
             Case{fifo, kBankReadLimit, fifo + ": is a FIFO, not a patch bank file"},
             Case{"/dev/zero", kBankReadLimit, "/dev/zero: is a character device, not a patch bank file"},
             Case{dir, kBankReadLimit, dir + ": is a directory, not a patch bank file"},
             Case{file + ".missing", kBankReadLimit, file + ".missing: cannot open: No such file or directory"},
             Case{file, std::chrono::nanoseconds(0), file + ": reading took longer than 0 ms and was abandoned"},
         }) {
        std::string text, error;
        EXPECT_EQ(bankFileRead(c.path, fileStampOf(c.path), c.limit, text, error), BankRead::Failed);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, "");
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(file);
}

// The stamps of successive polls, and whether each asks for a read.
TEST(BankFile, AVersionIsReadOnceTwoPollsInARowHaveSeenIt) {
    FileStamp a, b;
    a.exists = b.exists = true;
    a.size = 10;
    b.size = 12;
    BankWatch w;
    EXPECT_FALSE(bankWatchPoll(w, a));  // first seen
    EXPECT_TRUE(bankWatchPoll(w, a));   // unchanged since
    w.taken = a;
    w.takenValid = true;
    EXPECT_FALSE(bankWatchPoll(w, a));  // already read
    EXPECT_FALSE(bankWatchPoll(w, b));  // changed: perhaps being written
    EXPECT_FALSE(bankWatchPoll(w, a));
    EXPECT_FALSE(bankWatchPoll(w, b));
    EXPECT_TRUE(bankWatchPoll(w, b));
    b.modified.tv_nsec = 1;  // same size, written again
    EXPECT_FALSE(bankWatchPoll(w, b));
}

}  // namespace
