#pragma once
// Included ahead of every source of the browser build. Emscripten's C++
// library predates std::bit_cast; the compiler's builtin does the same. The
// engine's non-SSE float-to-integer path uses std::nearbyint from <cmath>.
#include <bit>
#include <cmath>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
