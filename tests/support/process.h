#pragma once
// Child processes of the program tests.
#include <sys/types.h>

#include <chrono>

// Waits up to `limit` for the child; its wait status, or -1 if still running.
int waitFor(pid_t pid, std::chrono::milliseconds limit);
