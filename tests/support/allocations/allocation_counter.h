#pragma once
// Counts heap allocations made through the global allocation functions,
// which allocation_counter.cpp replaces: a test binary that links it can
// check that a stretch of code allocates nothing. Counting is per thread, so
// a worker thread's allocations do not count for the thread under test.

// From now on this thread's allocations are counted, starting from 0.
void allocationCountStart();
// Ends counting on this thread; returns the allocations since the start.
long allocationCountStop();

// Leaves this thread's allocations uncounted while it lives (for code around
// the code under test, such as a test host's own bookkeeping).
class AllocationPause {
public:
    AllocationPause();
    ~AllocationPause();
    AllocationPause(const AllocationPause&) = delete;
    AllocationPause& operator=(const AllocationPause&) = delete;

private:
    bool saved_;
};
