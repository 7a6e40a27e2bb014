// The reverb's lane kernel, included twice by reverb.cpp: as plain (SSE2)
// code with W = 4, where each bank's four combs fill one vector, and under
// the AVX2 target with W = 8, where the left combs fill the low half and the
// right combs the high half. Each copy sits in its own namespace, so every
// helper of the wide copy is built with AVX2 (a helper built for the
// baseline would split its 8-lane shuffles before it is inlined). Expects
// Bank, frameTick, denormalBit, kDenormalBias and lanes.h in scope.
//
// Four frames make a group. No line is shorter than 74 slots, so within a
// group every comb and allpass reads four consecutive old slots and writes
// the same four: the lines load and store four samples at a time, and a
// 4 x 4 transpose turns each bank's four comb rows into four sample columns
// with one comb per lane. Each lane then repeats its comb's scalar steps
// sample by sample; the allpasses, which hold no state besides their lines,
// run on all four samples of a bank at once. A group where some line wraps
// goes frame by frame through the scalar code.

// This copy's own lane operations, built with its target.
#include "engine/lanes/lanes_ops.h"

// Four frames (or four combs) of one bank.
typedef Lanes<4>::F Four;

// Banks whose lines one vector covers: the left or right one (W = 4), both
// (W = 8, left in the low half).
template <int W>
struct BankSet {
    Bank* bank[W / 4];
};

template <int W>
PIANOLA_INLINE typename Lanes<W>::F loadFours(const float* const* p) {
    Four a;
    std::memcpy(&a, p[0], sizeof a);
    if constexpr (W == 4) {
        return a;
    } else {
        Four b;
        std::memcpy(&b, p[1], sizeof b);
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

template <int W>
PIANOLA_INLINE void storeFours(float* const* p, typename Lanes<W>::F v) {
    if constexpr (W == 4) {
        std::memcpy(p[0], &v, sizeof v);
    } else {
        const Four a = __builtin_shufflevector(v, v, 0, 1, 2, 3);
        const Four b = __builtin_shufflevector(v, v, 4, 5, 6, 7);
        std::memcpy(p[0], &a, sizeof a);
        std::memcpy(p[1], &b, sizeof b);
    }
}

// Transposes the 4 x 4 blocks of r (each 128-bit half on its own).
template <int W>
PIANOLA_INLINE void transposeFours(typename Lanes<W>::F* r) {
    using F = typename Lanes<W>::F;
    F t0, t1, t2, t3;
    if constexpr (W == 4) {
        t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
        t1 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
        t2 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
        t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
        r[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
        r[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
        r[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
        r[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    } else {
        t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
        t1 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
        t2 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
        t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
        r[0] = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
        r[1] = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
        r[2] = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        r[3] = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    }
}

// All ones where the lane holds a denormal: magnitude bits m in
// 1 .. 0x7FFFFF, exactly where m + 0x7F800000 lands above 0x7F800000 without
// overflowing.
template <int W>
PIANOLA_INLINE typename Lanes<W>::I denormalLanes(typename Lanes<W>::F v) {
    using I = typename Lanes<W>::I;
    using U = typename Lanes<W>::U;
    const U shifted = (reinterpret_cast<U>(v) & 0x7FFFFFFFu) + 0x7F800000u;  // wraps above 0x7FFFFFFF
    return reinterpret_cast<I>(shifted) > 0x7F800000;
}

// One vector's combs and allpasses, with the values that stay fixed over a
// render call; the comb states live in s between groups.
template <int W>
struct CombPart {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    BankSet<W> set;
    float* comb[4][W / 4];  // comb k's current slot in each bank of the set
    float* allpass[2][W / 4];
    F gain, damping, s, allpassGain[2];
    I flip;  // the sign bit in the lanes of combs 1 and 3, which take -x

    explicit CombPart(const BankSet<W>& banks) : set(banks) {
        const Bank& first = *set.bank[0];
        const float* gains[W / 4];
        for (int b = 0; b < W / 4; ++b) gains[b] = set.bank[b]->combGain;
        gain = loadFours<W>(gains);
        damping = lanesSplat<F>(first.damping);
        for (int k = 0; k < 2; ++k) allpassGain[k] = lanesSplat<F>(first.allpassGain[k]);
        flip = I{};
        for (int k = 1; k < W; k += 2) flip[k] = static_cast<int32_t>(0x80000000u);
        loadState();
    }
    void loadState() {
        const float* states[W / 4];
        for (int b = 0; b < W / 4; ++b) states[b] = set.bank[b]->state;
        s = loadFours<W>(states);
    }
    void storeState() {
        float* states[W / 4];
        for (int b = 0; b < W / 4; ++b) states[b] = set.bank[b]->state;
        storeFours<W>(states, s);
    }

    // The slots of the lines' indices, before a run of groups.
    void bindLines() {
        for (int b = 0; b < W / 4; ++b) {
            const Bank& bank = *set.bank[b];
            for (int k = 0; k < 4; ++k) comb[k][b] = bank.comb[k].data + bank.comb[k].index;
            for (int k = 0; k < 2; ++k) allpass[k][b] = bank.allpass[k].data + bank.allpass[k].index;
        }
    }
    // The indices after a run of groups: moved on by `frames`, to 0 at a
    // line's end.
    void commitLines(int frames) {
        for (int b = 0; b < W / 4; ++b) {
            Bank& bank = *set.bank[b];
            for (Line& l : bank.comb) l.index = l.index + frames == l.length ? 0 : l.index + frames;
            for (Line& l : bank.allpass) l.index = l.index + frames == l.length ? 0 : l.index + frames;
        }
    }

    // x[t]: the comb input of frame t. y receives the four frames' allpass
    // output of each bank in the set (bank after bank).
    PIANOLA_INLINE void group(const float* x, float* y, I& tiny) {
        F row[4];
        for (int k = 0; k < 4; ++k) row[k] = loadFours<W>(comb[k]);
        transposeFours<W>(row);  // row[t]: frame t of every comb
        // v = +-x + g line, s += (v - s) damping, s into the line.
        for (int t = 0; t < 4; ++t) {
            const F in = reinterpret_cast<F>(reinterpret_cast<I>(lanesSplat<F>(x[t])) ^ flip);
            const F v = in + gain * row[t];
            s = s + (v - s) * damping;
            row[t] = s;
            tiny |= denormalLanes<W>(s);
        }
        transposeFours<W>(row);  // row[k]: comb k's four frames again
        for (int k = 0; k < 4; ++k) {
            storeFours<W>(comb[k], row[k]);
            for (int b = 0; b < W / 4; ++b) comb[k][b] += 4;
        }
        F sum = ((row[0] + row[1]) + row[2]) + row[3];
        // Allpasses: w = in + g a into the line, out = a - g w.
        for (int k = 0; k < 2; ++k) {
            const F a = loadFours<W>(allpass[k]);
            const F w = sum + allpassGain[k] * a;
            storeFours<W>(allpass[k], w);
            for (int b = 0; b < W / 4; ++b) allpass[k][b] += 4;
            tiny |= denormalLanes<W>(w);
            sum = a - allpassGain[k] * w;
        }
        std::memcpy(y, &sum, sizeof sum);
    }
};

// Frames before the first of the bank's lines wraps.
PIANOLA_INLINE int roomOf(const Bank& b) {
    int room = b.comb[0].length - b.comb[0].index;
    for (const Line& l : b.comb) room = l.length - l.index < room ? l.length - l.index : room;
    for (const Line& l : b.allpass) room = l.length - l.index < room ? l.length - l.index : room;
    return room;
}

// The bank set of each vector: both banks in one (W = 8), or one each.
template <int W>
struct Parts;
template <>
struct Parts<8> {
    CombPart<8> part[1];
    Parts(Bank& left, Bank& right) : part{CombPart<8>(BankSet<8>{{&left, &right}})} {}
};
template <>
struct Parts<4> {
    CombPart<4> part[2];
    Parts(Bank& left, Bank& right) : part{CombPart<4>(BankSet<4>{{&left}}), CombPart<4>(BankSet<4>{{&right}})} {}
};

template <int W>
void renderGroups(Bank& left, Bank& right, const float* send, float inputGain, float* dst, int n, uint32_t& tiny) {
    using I = typename Lanes<W>::I;
    typedef Lanes<4>::I FourI;
    Parts<W> parts(left, right);
    I tinyLanes{};
    FourI tinyOut{};
    Four cut = {left.cut, right.cut, left.cut, right.cut};
    const Four lowCut = {left.lowCut, left.lowCut, left.lowCut, left.lowCut};
    int j = 0;
    while (j < n) {
        const int roomL = roomOf(left), roomR = roomOf(right);
        const int room = roomL < roomR ? roomL : roomR;
        const int groups = (room < n - j ? room : n - j) / 4;
        if (groups == 0) {
            // A line wraps within four frames, or the call ends: one frame
            // through the scalar code, with the states it reads in place.
            for (auto& p : parts.part) p.storeState();
            left.cut = cut[0];
            right.cut = cut[1];
            frameTick(left, right, send[j], inputGain, dst + 2 * j, tiny);
            for (auto& p : parts.part) p.loadState();
            cut = Four{left.cut, right.cut, left.cut, right.cut};
            ++j;
            continue;
        }
        for (auto& p : parts.part) p.bindLines();
        for (int g = 0; g < groups; ++g, j += 4) {
            float x[4];
            for (int t = 0; t < 4; ++t) x[t] = send[j + t] * inputGain + kDenormalBias;
            float y[8];  // the left bank's four frames, then the right bank's
            for (int p = 0; p < 8 / W; ++p) parts.part[p].group(x, y + 4 * p, tinyLanes);
            // The low cuts one frame after another, left and right side by
            // side (lanes 0, 1, repeated in 2, 3): cut += (y - cut) lowCut,
            // out = y - cut added to the destination.
            Four yl, yr;
            std::memcpy(&yl, y, sizeof yl);
            std::memcpy(&yr, y + 4, sizeof yr);
            const Four y01 = __builtin_shufflevector(yl, yr, 0, 4, 1, 5);  // frames 0, 1: L R L R
            const Four y23 = __builtin_shufflevector(yl, yr, 2, 6, 3, 7);
            Four c[4], z[4];
            for (int t = 0; t < 4; ++t) {
                const Four& pair = t < 2 ? y01 : y23;
                const Four yt = t % 2 ? __builtin_shufflevector(pair, pair, 2, 3, 2, 3)
                                      : __builtin_shufflevector(pair, pair, 0, 1, 0, 1);
                cut = cut + (yt - cut) * lowCut;
                c[t] = cut;
                z[t] = yt - cut;
            }
            float* out = dst + 2 * j;
            for (int h = 0; h < 2; ++h) {
                Four d;
                std::memcpy(&d, out + 4 * h, sizeof d);
                d = d + __builtin_shufflevector(z[2 * h], z[2 * h + 1], 0, 1, 4, 5);
                std::memcpy(out + 4 * h, &d, sizeof d);
                tinyOut |= denormalLanes<4>(d) | denormalLanes<4>(c[2 * h]) | denormalLanes<4>(c[2 * h + 1]);
            }
        }
        for (auto& p : parts.part) p.commitLines(4 * groups);
    }
    for (auto& p : parts.part) p.storeState();
    left.cut = cut[0];
    right.cut = cut[1];
    int32_t lanes[W + 4];
    std::memcpy(lanes, &tinyLanes, W * sizeof(int32_t));
    std::memcpy(lanes + W, &tinyOut, sizeof tinyOut);
    for (int32_t v : lanes) tiny |= v != 0;
}
