// Coefficient rows of the fused passes' recursions, read where the loop needs
// them: ARMv7 has 16 quad registers for passes that keep more vectors live,
// and a row reloaded from an aligned table costs one load where a spilled
// vector costs two.
#ifndef SUR_V4_TABLE_H
#define SUR_V4_TABLE_H

#include <stddef.h>

#include <utility>

#include "base/v4.h"

namespace sur {

// ---- coefficient tables read on every frame ----
//
// Where a loop's coefficient vectors live. ARMv7 has 16 quad registers, fewer
// than a fused recursion's states, its coefficients and its sink's values
// need together: held in registers, the compiler spills some and reloads
// each spilled vector in two instructions. Read from an aligned table on
// every frame instead (two vectors per load with v4_load_pair), through a
// pointer the compiler cannot see through, so that it does not hoist them
// out of the loop again. SSE takes such loads as memory operands. AArch64,
// with 32 vector registers, keeps them in registers (GCC; clang spills them
// and reads them better from the table), and so do the portable lanes,
// whose scalar registers the compiler allocates float by float.
#if (SUR_NEON_LANES && defined(__aarch64__) && !defined(__clang__)) || \
    (!SUR_NEON_LANES && !defined(__SSE2__))
constexpr bool kV4TableInLoop = false;
#else
constexpr bool kV4TableInLoop = true;
#endif

// Such a table's rows, each a pair of vectors in v4_store_pair's layout (8
// floats), as a loop reads them: row K by pair<K>(), the rows in order.
// V4TableWalk reads them from memory on every frame (kV4TableInLoop) from a
// base address the compiler cannot see through; V4HeldRows holds all N rows
// in registers, read once.
//
// ARMv7 NEON loads take no offset: there each row's address comes from the
// last through an empty asm statement, so every row is read with one
// post-incremented load, and a row is read only once the value named by
// after() is computed (a load scheduled far ahead of its use would hold a
// register the recursion needs). Elsewhere the rows are read at their
// offsets from the frame's base.
class V4TableWalk {
    const float* p;
#if SUR_NEON_LANES && !defined(__aarch64__)
    static constexpr bool kChained = true;
#else
    static constexpr bool kChained = false;
#endif
#if SUR_NEON_LANES && defined(__aarch64__)
    // AArch64 reads two rows at a time (one post-incremented LD1 of four
    // vectors): row K + 1 waits here for pair<K + 1>(). A table read this
    // way has an even number of rows.
    static constexpr bool kTwoRows = true;
    float32x4x4_t rows;
#else
    static constexpr bool kTwoRows = false;
#endif

public:
    // At the first row; the statement is volatile, so it runs anew each frame.
    inline __attribute__((always_inline)) explicit V4TableWalk(const float* table) : p(table) {
        __asm__ volatile("" : "+r"(p));
    }
    template <int K>
    inline __attribute__((always_inline)) void pair(v4& a, v4& b) {
        if constexpr (kTwoRows) {
#if SUR_NEON_LANES && defined(__aarch64__)
            if constexpr (K % 2 == 0) {
                rows = vld1q_f32_x4(p);
                p += 16;
                __asm__("" : "+r"(p));
                a = rows.val[0];
                b = rows.val[1];
            } else {
                a = rows.val[2];
                b = rows.val[3];
            }
#endif
        } else if constexpr (kChained) {
            v4_load_pair(p, a, b);
            p += 8;
            __asm__("" : "+r"(p));
        } else {
            v4_load_pair(p + 8 * K, a, b);
        }
    }
    // A row that holds one vector twice: that vector.
    template <int K>
    inline __attribute__((always_inline)) v4 one() {
        v4 v, same;
        pair<K>(v, same);
        return v;
    }
    inline __attribute__((always_inline)) void after(const v4& v) {
#if SUR_NEON_LANES
        __asm__("" : "+r"(p) : "w"(v));
#else
        (void)v;
#endif
    }
};

template <int N>
struct V4HeldRows {
    v4 a[N], b[N];
    explicit V4HeldRows(const float* table) { load(table, std::make_index_sequence<N>()); }
    template <int K>
    inline __attribute__((always_inline)) void pair(v4& x, v4& y) const {
        static_assert(K < N, "row out of range");
        x = a[K];
        y = b[K];
    }
    template <int K>
    inline __attribute__((always_inline)) v4 one() const {
        static_assert(K < N, "row out of range");
        return a[K];
    }

private:
    // Row by row with constant indices, so that the compiler keeps every
    // vector in a register of its own.
    template <size_t... K>
    inline __attribute__((always_inline)) void load(const float* table, std::index_sequence<K...>) {
        (v4_load_pair(table + 8 * K, a[K], b[K]), ...);
    }

public:
    inline __attribute__((always_inline)) void after(const v4&) const {}
};

// ---- tables streamed through the loop --------------------------------------
//
// v4_table_pin marks a table pointer as new once `after` is known. On ARMv7
// NEON (16 quad registers) a loop that pins its table once per step (after a
// result of the step before) and takes every vector from it with
// v4_load_step (base/v4_runs.h) keeps
// those loads in the loop and in step, one post-incremented vld1 each,
// instead of having them hoisted and spilled (two vldr per reload).
// Elsewhere they are plain loads the compiler may keep in registers. Only
// registers and order are constrained; the barriers emit no instruction.
#if SUR_NEON_LANES && defined(__arm__) && !defined(__aarch64__)
inline void v4_table_pin(const float*& p, const v4& after) {
    __asm__ __volatile__("" : "+r"(p) : "w"(after));
}
#else
inline void v4_table_pin(const float*&, const v4&) {}
#endif
// v4_step_fence: the vectors are in registers here, as the step leaves
// them, so that the compiler does not interleave consecutive steps of a
// recursion (on ARMv7 with clang, whose scheduler would otherwise start a
// step's loads during the step before and spill; GCC does not). No
// instruction.
#if SUR_NEON_LANES && defined(__arm__) && !defined(__aarch64__) && defined(__clang__)
inline void v4_fence_one(v4& v) { __asm__ __volatile__("" : "+w"(v)); }
template <typename... V>
inline void v4_step_fence(V&... v) {
    (v4_fence_one(v), ...);
}
#else
template <typename... V>
inline void v4_step_fence(V&...) {}
#endif

// ---- rows partly held ----
//
// For a loop with registers for some of its coefficient rows but not all
// (AArch64, where the sink of a fused pass needs its own): rows 0 .. H - 1
// held in registers as V4HeldRows holds them, the later ones read from the
// table on every frame, two rows at a time (AArch64: one LD1 of four
// vectors, row H + 2j and the one after it from their own pointer, made new
// by frame() at the start of each frame so that the loads stay in the loop,
// with no address arithmetic). Rows K >= H pair up from H: a table read
// this way has an even number of rows from H on.
template <int H, int N>
class V4PartHeldRows {
    static_assert((N - H) % 2 == 0, "the walked rows come in twos");
    static constexpr int kWalks = (N - H) / 2;
    V4HeldRows<H> held;
    const float* walk[kWalks];
    v4 row_a[kWalks], row_b[kWalks];  // the second row of each walked pair

public:
    explicit V4PartHeldRows(const float* table) : held(table) {
        for (int j = 0; j < kWalks; ++j) walk[j] = table + 8 * (H + 2 * j);
    }
    inline __attribute__((always_inline)) void frame() {
        for (int j = 0; j < kWalks; ++j) __asm__ volatile("" : "+r"(walk[j]));
    }
    template <int K>
    inline __attribute__((always_inline)) void pair(v4& a, v4& b) {
        if constexpr (K < H) {
            held.template pair<K>(a, b);
        } else {
            constexpr int j = (K - H) / 2;
            if constexpr ((K - H) % 2 == 0) {
#if SUR_NEON_LANES && defined(__aarch64__)
                const float32x4x4_t r = vld1q_f32_x4(walk[j]);
                a = r.val[0];
                b = r.val[1];
                row_a[j] = r.val[2];
                row_b[j] = r.val[3];
#else
                v4_load_pair(walk[j], a, b);
                v4_load_pair(walk[j] + 8, row_a[j], row_b[j]);
#endif
            } else {
                a = row_a[j];
                b = row_b[j];
            }
        }
    }
    // The walked rows not yet read wait for v.
    inline __attribute__((always_inline)) void after(const v4& v) {
#if SUR_NEON_LANES
        for (int j = 0; j < kWalks; ++j) __asm__("" : "+r"(walk[j]) : "w"(v));
#else
        (void)v;
#endif
    }
    // A row that holds one vector twice.
    template <int K>
    inline __attribute__((always_inline)) v4 one() {
        v4 v[2];
        pair<K>(v[0], v[1]);
        return v[0];
    }
};

}  // namespace sur

#endif
