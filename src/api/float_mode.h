// The floating-point environment every engine call runs in.
//
// The output is defined for IEEE round-to-nearest with subnormals kept
// (the two-lane kernels flush them on top of that, see kernels/lanes.h). A
// host may run with another rounding mode or with flush-to-zero set (many
// audio hosts do); StandardFloatMode puts the standard mode in place for the
// duration of an engine call and restores the host's mode afterwards, so the
// same input gives the same bits whatever the caller's settings.
#ifndef SUR_FLOAT_MODE_H
#define SUR_FLOAT_MODE_H

#include <stdint.h>

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace sur {

class StandardFloatMode {
public:
#if defined(__x86_64__) || defined(__SSE2__)
    // MXCSR: clear FTZ (bit 15), DAZ (bit 6) and the rounding control (13-14).
    StandardFloatMode() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ & ~0xE040u);
        __asm__ __volatile__("" : : : "memory");
    }
    ~StandardFloatMode() {
        __asm__ __volatile__("" : : : "memory");
        _mm_setcsr(saved_);
    }

private:
    unsigned int saved_;
#elif defined(__aarch64__)
    // FPCR: clear RMode (bits 22-23), FZ (24) and FZ16 (19).
    StandardFloatMode() {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
        const uint64_t standard = saved_ & ~((3ull << 22) | (1ull << 24) | (1ull << 19));
        __asm__ __volatile__("msr fpcr, %0" : : "r"(standard) : "memory");
    }
    ~StandardFloatMode() { __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_) : "memory"); }

private:
    uint64_t saved_;
#elif defined(__arm__) && defined(__ARM_FP)
    // FPSCR: clear RMode (bits 22-23) and FZ (24). NEON arithmetic ignores
    // these and always rounds to nearest and flushes; scalar VFP follows them.
    StandardFloatMode() {
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(saved_));
        const uint32_t standard = saved_ & ~((3u << 22) | (1u << 24));
        __asm__ __volatile__("vmsr fpscr, %0" : : "r"(standard) : "memory");
    }
    ~StandardFloatMode() { __asm__ __volatile__("vmsr fpscr, %0" : : "r"(saved_) : "memory"); }

private:
    uint32_t saved_;
#else
    StandardFloatMode() {}
#endif
    StandardFloatMode(const StandardFloatMode&) = delete;
    StandardFloatMode& operator=(const StandardFloatMode&) = delete;
};

}  // namespace sur

#endif
