// The floating-point environments the engines run in.
//
// A host may run with another rounding mode or with flush-to-zero set (many
// audio hosts do). Each engine call puts a fixed mode in place for its
// duration and restores the host's mode afterwards, so the same input gives
// the same bits whatever the caller's settings:
//
// - construction and controls (filter design) run in IEEE round-to-nearest
//   with subnormals kept: FloatMode<false>;
// - block processing runs in round-to-nearest with subnormal inputs and
//   results flushed to zero, for scalar and vector code alike: FloatMode<true>.
//   That is what ARMv7 NEON does in the two-lane kernels anyway; extending it
//   to the scalar recursions (mono sections, envelope, limiter states) keeps
//   their decaying tails from lingering as subnormals after the signal stops,
//   which would make silence cost more than music on x86, and gives every
//   target the same rule.
#ifndef SUR_FLOAT_MODE_H
#define SUR_FLOAT_MODE_H

#include <stdint.h>

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace sur {

template <bool Flush>
class FloatMode {
public:
#if defined(__x86_64__) || defined(__SSE2__)
    // MXCSR: rounding control (bits 13-14) to nearest; FTZ (bit 15) and DAZ
    // (bit 6) set or cleared.
    FloatMode() : saved_(_mm_getcsr()) {
        _mm_setcsr((saved_ & ~0xE040u) | (Flush ? 0x8040u : 0u));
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
    FloatMode() {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
        const uint64_t mode = (saved_ & ~((3ull << 22) | (1ull << 24) | (1ull << 19))) |
                              (Flush ? (1ull << 24) : 0ull);
        __asm__ __volatile__("msr fpcr, %0" : : "r"(mode) : "memory");
    }
    ~FloatMode() { __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_) : "memory"); }

private:
    uint64_t saved_;
#elif defined(__arm__) && defined(__ARM_FP)
    // FPSCR: RMode (bits 22-23) to nearest, FZ (24) as asked. NEON ignores
    // these (it always rounds to nearest and flushes); scalar VFP follows them.
    FloatMode() {
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(saved_));
        const uint32_t mode = (saved_ & ~((3u << 22) | (1u << 24))) | (Flush ? (1u << 24) : 0u);
        __asm__ __volatile__("vmsr fpscr, %0" : : "r"(mode) : "memory");
    }
    ~FloatMode() { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(saved_) : "memory"); }

private:
    uint32_t saved_;
#else
    FloatMode() {}
#endif
    FloatMode(const FloatMode&) = delete;
    FloatMode& operator=(const FloatMode&) = delete;
};

using DesignFloatMode = FloatMode<false>;  // construction and controls
using BlockFloatMode = FloatMode<true>;    // block processing

}  // namespace sur

#endif
