/*
 * Waits for a child by polling it without blocking, so the caller gets control back once the time
 * limit has passed.
 */
#include "support/process.h"

#include <sys/wait.h>

#include <thread>

int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        // Checked after the poll, so even a zero limit asks once.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
