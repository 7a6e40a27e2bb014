// The worker's file system calls on a thread of their own: a call that does
// not return is abandoned after its time, the reader refuses new calls until
// it does return, and stopping the reader never waits for it. A FIFO opened
// to read without a writer stands for a file system that does not answer.
#include "plugin/file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/temp_files.h"

namespace {

constexpr auto kWait = std::chrono::milliseconds(100);

// A FIFO whose opening to read waits until release() opens it to write.
struct HangingFile {
    std::string path = writeTempFile("hanging.fifo", {});
    HangingFile() {
        std::filesystem::remove(path);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    ~HangingFile() { std::filesystem::remove(path); }
    // Opens it; returns once the writer side has let it go.
    std::function<void()> open(std::shared_ptr<std::atomic<int>> opened) const {
        return [p = path, opened] {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            ++*opened;
        };
    }
    // Lets a waiting open go on (the writer side opens only once a reader waits).
    void release() const {
        for (int i = 0; i < 1000; ++i) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "no reader waits on " << path;
    }
};

TEST(FileReader, ACallThatReturnsIsDone) {
    FileReader r;
    fileReaderStart(r);
    auto value = std::make_shared<int>(0);
    EXPECT_EQ(fileReaderCall(r, kWait, [value] { *value = 7; }), FileCall::Done);
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(fileReaderCall(r, kWait, [] { throw std::bad_alloc(); }), FileCall::Done);  // the thread lives on
    EXPECT_EQ(fileReaderCall(r, kWait, [value] { *value = 8; }), FileCall::Done);
    EXPECT_EQ(*value, 8);
    fileReaderStop(r);
}

TEST(FileReader, ACallThatHangsIsAbandonedAndTheReaderBusyUntilItReturns) {
    HangingFile file;
    FileReader r;
    fileReaderStart(r);
    auto opened = std::make_shared<std::atomic<int>>(0);
    EXPECT_EQ(fileReaderCall(r, kWait, file.open(opened)), FileCall::TimedOut);
    EXPECT_EQ(fileReaderCall(r, kWait, [] {}), FileCall::Busy);
    EXPECT_EQ(*opened, 0);
    file.release();
    FileCall next = FileCall::Busy;
    for (int i = 0; i < 1000 && next == FileCall::Busy; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        next = fileReaderCall(r, kWait, [] {});
    }
    EXPECT_EQ(next, FileCall::Done);
    EXPECT_EQ(*opened, 1);
    fileReaderStop(r);
}

TEST(FileReader, StoppingNeverWaitsForAHangingCall) {
    HangingFile file;
    auto opened = std::make_shared<std::atomic<int>>(0);
    {
        FileReader r;
        fileReaderStart(r);
        EXPECT_EQ(fileReaderCall(r, kWait, file.open(opened)), FileCall::TimedOut);
        fileReaderStop(r);  // returns with the call still hanging
    }
    EXPECT_EQ(*opened, 0);
    file.release();  // the thread ends on its own
    for (int i = 0; i < 1000 && *opened == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(*opened, 1);
}

}  // namespace
