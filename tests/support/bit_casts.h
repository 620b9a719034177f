// A float's bits and back, for tests that build or compare values bit by
// bit (the doubles' pair is sur::detail::bits_of and double_of).
#ifndef SUR_TEST_BIT_CASTS_H
#define SUR_TEST_BIT_CASTS_H

#include <stdint.h>
#include <string.h>

namespace testsig {

// The bits of `from` read as a To of the same size.
template <typename To, typename From>
inline To bit_cast(From from) {
    static_assert(sizeof(To) == sizeof(From), "a bit cast keeps the size");
    To to;
    memcpy(&to, &from, sizeof to);
    return to;
}

inline uint32_t float_bits(float f) { return bit_cast<uint32_t>(f); }
inline float float_of(uint32_t u) { return bit_cast<float>(u); }

}  // namespace testsig

#endif
