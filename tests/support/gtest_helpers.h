#ifndef SUR_TEST_GTEST_HELPERS_H
#define SUR_TEST_GTEST_HELPERS_H

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "support/alloc_hook.h"

// Failure callback for sweep_allocation_failures.
inline void report_alloc_failure(const char* what, long k) { ADD_FAILURE() << what << " call " << k; }

// Two planes of floats bit for bit (zeros of either sign and NaN payloads
// told apart), naming the first difference.
inline ::testing::AssertionResult same_bits(const std::vector<float>& a,
                                            const std::vector<float>& b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " vs " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure()
                   << "first difference at " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

#endif
