/*
 * Replaces the global operator new and delete with malloc and free, each new here passing through
 * allocate, which raises a thread-local count while the flag set by allocationCountStart and
 * cleared by allocationCountStop is on.
 */
#include "support/allocations/allocation_counter.h"

#include <cstdlib>
#include <new>

// The replacements pair malloc with free throughout; GCC cannot see that
// through the sized forms.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;

void* allocate(std::size_t size) noexcept {
    if (tCounting) ++tAllocations;
    // malloc(0) may return null, which operator new would take for a failure and throw, so an
    // empty request asks for one byte.
    return std::malloc(size ? size : 1);
}
}  // namespace

void allocationCountStart() {
    tAllocations = 0;
    tCounting = true;
}

long allocationCountStop() {
    tCounting = false;
    return tAllocations;
}

// Saving the flag lets pauses nest: an inner one ends with counting still off, and the outer one
// restores it.
AllocationPause::AllocationPause() : saved_(tCounting) { tCounting = false; }
AllocationPause::~AllocationPause() { tCounting = saved_; }

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
