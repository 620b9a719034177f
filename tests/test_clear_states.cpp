// The recursive-state checks behind the engines' recovery: an infinity or a
// NaN at any position of a float or double state array of any short length
// (vector bodies, overlapping ends and scalar forms alike) is seen; finite
// extremes, zeros of both signs and subnormals are not.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kernels/clear_states.h"

namespace {

template <typename T>
class AllFinite : public ::testing::Test {};
using StateTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(AllFinite, StateTypes);

TYPED_TEST(AllFinite, SeesEveryNonFiniteValue) {
    using T = TypeParam;
    using L = std::numeric_limits<T>;
    const T finite[] = {T(0),     -T(0),     L::denorm_min(), -L::denorm_min(),
                        L::max(), -L::max(), L::min(),        T(-1.5)};
    const T bad[] = {L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN()};
    for (size_t n = 0; n <= 13; ++n) {
        std::vector<T> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = finite[(3 * i + n) % 8];
        EXPECT_TRUE(sur::all_finite(v.data(), n)) << n;
        for (size_t at = 0; at < n; ++at)
            for (T b : bad) {
                std::vector<T> w = v;
                w[at] = b;
                EXPECT_FALSE(sur::all_finite(w.data(), n)) << n << " " << at << " " << b;
                // Only the first `at` values are looked at.
                EXPECT_TRUE(sur::all_finite(w.data(), at)) << n << " " << at << " " << b;
            }
    }
}

}  // namespace
