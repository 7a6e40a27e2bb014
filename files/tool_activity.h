#pragma once
// What the tool is busy with right now, for the one line it prints when
// memory runs out: "pianola-tool: out of memory while compiling song.mid".
// Each stage names itself for as long as a ToolActivity lives; the text is
// kept in fixed storage of the thread's own, so reporting it allocates
// nothing and threads never share it.
#include <cstddef>
#include <string>

class ToolActivity {
public:
    // "reading song.mid", "compiling song.mid" (cut at kMaxText bytes).
    explicit ToolActivity(const std::string& what);
    // The stage around this one names itself again (not while an exception
    // unwinds: the stage it came from stays named).
    ~ToolActivity();
    ToolActivity(const ToolActivity&) = delete;
    ToolActivity& operator=(const ToolActivity&) = delete;

    static constexpr size_t kMaxText = 255;
    // The innermost stage's text on this thread ("running pianola-tool"
    // before any).
    static const char* current();

private:
    char saved_[kMaxText + 1];
    int unwinding_;  // exceptions in flight when it began
};

// Prints "pianola-tool: out of memory while ACTIVITY", with the address
// space limit when one is set (ulimit -v), and returns the error status 2.
// Allocates nothing.
int toolOutOfMemory();
