// Deterministic test material: integer-only pseudo-random generation, so the
// same samples arise on every target, and a digest of float or PCM bits.
#ifndef SUR_TEST_SIGNALS_H
#define SUR_TEST_SIGNALS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace testsig {

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    // Uniform integer in [-amplitude, amplitude].
    int32_t range(int32_t amplitude) {
        return static_cast<int32_t>(next() % (2u * static_cast<uint32_t>(amplitude) + 1u)) - amplitude;
    }
    // Exactly representable float in about [-amplitude, amplitude]: an
    // integer scaled by a power of two.
    float uniform(float amplitude) {
        return static_cast<float>(range(1 << 20)) * (amplitude / 1048576.0f);
    }
};

inline std::vector<float> noise(size_t n, uint64_t seed, float amplitude) {
    Rng r(seed);
    std::vector<float> v(n);
    for (auto& x : v) x = r.uniform(amplitude);
    return v;
}

inline std::vector<int16_t> pcm_noise(size_t n, uint64_t seed, int32_t amplitude) {
    Rng r(seed);
    std::vector<int16_t> v(n);
    for (auto& x : v) x = static_cast<int16_t>(r.range(amplitude));
    return v;
}

// 64-bit FNV-1a over the raw bytes (all targets are little-endian).
inline uint64_t digest(const void* data, size_t bytes, uint64_t h = 0xcbf29ce484222325ull) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

template <typename T>
inline uint64_t digest(const std::vector<T>& v, uint64_t h = 0xcbf29ce484222325ull) {
    return digest(v.data(), v.size() * sizeof(T), h);
}

}  // namespace testsig

#endif
