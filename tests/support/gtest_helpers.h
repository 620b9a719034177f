#ifndef SUR_TEST_GTEST_HELPERS_H
#define SUR_TEST_GTEST_HELPERS_H

#include <gtest/gtest.h>

#include "support/alloc_hook.h"

// Failure callback for sweep_allocation_failures.
inline void report_alloc_failure(const char* what, long k) { ADD_FAILURE() << what << " call " << k; }

#endif
