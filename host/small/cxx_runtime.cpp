// The few pieces of the C++ runtime the small program needs, without
// exceptions: the library's versions throw, and bring the whole unwinder
// and its demangler along. Out of memory or a pure virtual call ends the
// process, as the uncaught exception would.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) std::abort();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" void __cxa_pure_virtual() { std::abort(); }

// What the C++ library's containers call where they would throw (the
// small program reaches none of them; the checking code beside what it
// reaches names them).
namespace std {
void __throw_bad_alloc() { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
}  // namespace std
