// The operations on lanes of any width, included twice: by lanes.h for plain
// code, and again inside the namespace of each part built for AVX2 (between
// PIANOLA_AVX2_BEGIN and PIANOLA_AVX2_END), whose own copy then hides this
// one. Code built for AVX2 may pass 32-byte vectors by value only to
// functions built for AVX2 (clang refuses any other such call, and GCC
// builds a baseline helper's vectors in baseline pieces before it inlines
// it), so each target has its own copy. No include guard, on purpose.
//
// Expects <bit>, <cstdint>, <cstring>, <type_traits>, platform.h and the
// Lanes template in scope.

// The same bytes seen as another vector (or scalar) of their size.
template <class To, class From>
PIANOLA_INLINE To lanesAs(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

// A vector from memory and back, at any alignment.
template <class V>
PIANOLA_INLINE V lanesLoad(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
PIANOLA_INLINE void lanesStore(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// v in every lane (exactly v, where 0 + v would turn -0 into +0: a float's
// bits are broadcast as an integer).
template <class V, class T>
PIANOLA_INLINE V lanesSplat(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        using M = decltype(V{} < V{});  // the integer lanes of V's size
        static_assert(sizeof(T) == sizeof(int32_t), "float lanes");
        return reinterpret_cast<V>(M{} + std::bit_cast<int32_t>(v));
    } else {
        return V{} + v;
    }
}

// yes where the mask lane is all ones, no where it is zero.
template <class M, class V>
PIANOLA_INLINE V lanesSelect(M mask, V yes, V no) {
    return lanesAs<V>((lanesAs<M>(yes) & mask) | (lanesAs<M>(no) & ~mask));
}

// Whether any lane of a mask (of any width and lane size) is set: the
// 16-byte parts ORed together, then one byte-mask move on x86, an OR of the
// lanes elsewhere.
template <class V>
PIANOLA_INLINE bool lanesAny(V mask) {
    using V4 = Lanes<4>::I;
    static_assert(sizeof(V) % sizeof(V4) == 0);
    V4 m{};
    for (unsigned k = 0; k < sizeof(V); k += sizeof(V4)) {
        V4 part;
        std::memcpy(&part, reinterpret_cast<const char*>(&mask) + k, sizeof part);
        m |= part;
    }
#if PIANOLA_X86
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(m)) != 0;
#else
    return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}

// The low and high halves of a vector, and a vector from two halves.
template <class V, class H>
PIANOLA_INLINE void lanesHalves(V v, H& lo, H& hi) {
    static_assert(2 * sizeof(H) == sizeof(V));
    std::memcpy(&lo, &v, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof lo, sizeof hi);
}
template <class V, class H>
PIANOLA_INLINE V lanesJoin(H lo, H hi) {
    static_assert(2 * sizeof(H) == sizeof(V));
    V v;
    std::memcpy(&v, &lo, sizeof lo);
    std::memcpy(reinterpret_cast<char*>(&v) + sizeof lo, &hi, sizeof hi);
    return v;
}
