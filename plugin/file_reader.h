#pragma once
// A thread of its own for the worker's file system calls, so that a file the
// kernel does not answer for (a hung network mount) holds that thread alone.
// The worker waits for a call at most a given time and then goes on without
// it; while an abandoned call still hangs, new calls are refused at once. A
// call owns what it touches (it may outlive the worker's wait), and a reader
// stopped while its call hangs leaves the thread to end on its own, with the
// plugin's code kept loaded for it.
#include <chrono>
#include <functional>
#include <memory>

struct FileReaderShared;  // the thread's state, shared with it

struct FileReader {
    std::shared_ptr<FileReaderShared> shared;
};

enum class FileCall {
    Done,      // the call has returned
    TimedOut,  // abandoned: it still runs, and the reader is busy until it returns
    Busy,      // not made: an abandoned call still runs
};

// Starts the thread; throws std::system_error when none can be made.
void fileReaderStart(FileReader& r);
// Runs `call` on the reader's thread and waits for it at most `limit`.
FileCall fileReaderCall(FileReader& r, std::chrono::nanoseconds limit, std::function<void()> call);
// Ends the thread: joined when idle, else left to end once its call returns.
void fileReaderStop(FileReader& r);
