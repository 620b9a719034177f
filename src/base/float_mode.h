// The floating-point environments the engines run in.
//
// A host may run with another rounding mode or with flush-to-zero set (many
// audio hosts do). Each engine call puts a fixed mode in place for its
// duration and restores the host's mode afterwards, so the same input gives
// the same bits whatever the caller's settings:
//
// - construction and controls (filter design) run in IEEE round-to-nearest
//   with subnormals kept: DesignFloatMode;
// - block processing runs in round-to-nearest with subnormal inputs and
//   results flushed to zero, for scalar and vector code alike: BlockFloatMode.
//   That is what ARMv7 NEON does in the two-lane kernels anyway; extending it
//   to the scalar recursions (mono sections, envelope, limiter states) keeps
//   their decaying tails from lingering as subnormals after the signal stops,
//   which would make silence cost more than music on x86, and gives every
//   target the same rule;
// - the exported two-lane kernels, called on their own, keep the caller's
//   rounding and flush subnormals as ARMv7 NEON does: FlushSubnormals.
#ifndef SUR_FLOAT_MODE_H
#define SUR_FLOAT_MODE_H

#include <stdint.h>

#include "base/lanes.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace sur {

// What a scope sets: the rounding mode (to nearest, or the caller's kept)
// and whether single-precision subnormals flush to zero.
enum class FpMode {
    kDesign,     // round to nearest, subnormals kept: construction and controls
    kBlock,      // round to nearest, subnormals flushed: block processing
    kFlushOnly,  // the caller's rounding, subnormals flushed: the two-lane
                 // kernels called on their own, as ARMv7 NEON runs them
};

template <FpMode M>
class FloatMode {
    static constexpr bool kNearest = M != FpMode::kFlushOnly;
    static constexpr bool kFlush = M != FpMode::kDesign;

public:
#if defined(__x86_64__) || defined(__SSE2__)
    // MXCSR: rounding control (bits 13-14) to nearest; FTZ (bit 15) and DAZ
    // (bit 6) set or cleared.
    FloatMode() : saved_(_mm_getcsr()) {
        _mm_setcsr((saved_ & ~(kNearest ? 0xE040u : 0u)) | (kFlush ? 0x8040u : 0u));
        __asm__ __volatile__("" : : : "memory");
    }
    ~FloatMode() {
        __asm__ __volatile__("" : : : "memory");
        _mm_setcsr(saved_);
    }

private:
    unsigned int saved_;
#elif defined(__aarch64__)
    // FPCR: RMode (bits 22-23) to nearest, FZ16 (19) clear, FZ (24) as asked.
    // The Advanced SIMD unit honours FPCR, unlike ARMv7 NEON.
    FloatMode() {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
        const uint64_t clear = kNearest ? ((3ull << 22) | (1ull << 24) | (1ull << 19)) : 0ull;
        const uint64_t mode = (saved_ & ~clear) | (kFlush ? (1ull << 24) : 0ull);
        __asm__ __volatile__("msr fpcr, %0" : : "r"(mode) : "memory");
    }
    ~FloatMode() { __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_) : "memory"); }

private:
    uint64_t saved_;
#elif defined(__arm__) && defined(__ARM_FP)
    // FPSCR: RMode (bits 22-23) to nearest, FZ (24) as asked. NEON ignores
    // these (it always rounds to nearest and flushes); scalar VFP follows
    // them. FZ matters with NEON too: a compiler may do one lane of the
    // two-lane arithmetic (an odd tail) in scalar VFP code.
    FloatMode() {
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(saved_));
        const uint32_t clear = kNearest ? ((3u << 22) | (1u << 24)) : 0u;
        const uint32_t mode = (saved_ & ~clear) | (kFlush ? (1u << 24) : 0u);
        __asm__ __volatile__("vmsr fpscr, %0" : : "r"(mode) : "memory");
    }
    ~FloatMode() { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(saved_) : "memory"); }

private:
    uint32_t saved_ = 0;
#else
    // Other processors keep IEEE subnormals.
    FloatMode() {}
#endif
    FloatMode(const FloatMode&) = delete;
    FloatMode& operator=(const FloatMode&) = delete;
};

using DesignFloatMode = FloatMode<FpMode::kDesign>;     // construction and controls
using BlockFloatMode = FloatMode<FpMode::kBlock>;       // block processing
using FlushSubnormals = FloatMode<FpMode::kFlushOnly>;  // two-lane kernels alone

}  // namespace sur

#endif
