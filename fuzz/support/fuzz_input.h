// Byte-stream decoding shared by the harnesses. Values are read from the
// front, little-endian; an exhausted input reads as zeros, so every prefix of
// an input is a valid input and the seed generator can write the fields
// plainly (see fuzz/make_corpus.py).
#ifndef SUR_FUZZ_INPUT_H
#define SUR_FUZZ_INPUT_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }

    uint8_t u8() { return empty() ? 0 : *p_++; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() {
        const uint64_t lo = u32();
        return lo | (static_cast<uint64_t>(u32()) << 32);
    }
    double f64() {
        const uint64_t bits = u64();
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    float f32() {
        const uint32_t bits = u32();
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    // Up to `n` bytes as they stand (fewer at the end of the input).
    size_t take(void* out, size_t n) {
        const size_t k = n < left() ? n : left();
        memcpy(out, p_, k);
        p_ += k;
        return k;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Deterministic filler for sample data an input does not spell out.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

// A broken invariant: report it and abort, which libFuzzer records as a
// crash with the input that caused it.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    fprintf(stderr, "\n*** invariant broken at %s:%d: %s\n", file, line, what);
    abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond, what)                               \
    do {                                                     \
        if (!(cond)) ::fuzz::fail(what, __FILE__, __LINE__); \
    } while (0)

#endif
