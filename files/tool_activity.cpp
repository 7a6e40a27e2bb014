#include "files/tool_activity.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// One per thread: the library's code also runs on other threads (a plugin's
// worker compiles its banks), each with stages of its own.
thread_local char gActivity[ToolActivity::kMaxText + 1] = "running pianola-tool";

void copyText(char* to, const char* from) {
    const size_t n = strnlen(from, ToolActivity::kMaxText);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

ToolActivity::ToolActivity(const std::string& what) : unwinding_(std::uncaught_exceptions()) {
    copyText(saved_, gActivity);
    copyText(gActivity, what.c_str());
}

// While an exception unwinds past it, the stage keeps its name: the line
// printed where the exception is caught names the stage it came from.
ToolActivity::~ToolActivity() {
    if (std::uncaught_exceptions() == unwinding_) copyText(gActivity, saved_);
}

const char* ToolActivity::current() { return gActivity; }

int toolOutOfMemory() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        std::fprintf(stderr, "pianola-tool: out of memory while %s (the address space is limited to %llu MiB)\n",
                     gActivity, static_cast<unsigned long long>(limit.rlim_cur >> 20));
    else std::fprintf(stderr, "pianola-tool: out of memory while %s\n", gActivity);
    return 2;
}
