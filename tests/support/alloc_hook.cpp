#include "support/alloc_hook.h"

#include <atomic>
#include <stdlib.h>

extern "C" {
void* __libc_calloc(size_t, size_t);
void __libc_free(void*);
// Present when AddressSanitizer's runtime is loaded.
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
}

namespace {

constexpr int kMaxTracked = 4096;

std::atomic<bool> g_tracking{false};
long g_fail_at = 0;
long g_calls = 0;
bool g_failed = false;
void* g_live[kMaxTracked];
int g_live_count = 0;

void* real_calloc(size_t n, size_t size) {
    return __interceptor_calloc ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}

void real_free(void* p) {
    if (__interceptor_free)
        __interceptor_free(p);
    else
        __libc_free(p);
}

}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
    if (!g_tracking.load(std::memory_order_relaxed)) return real_calloc(n, size);
    ++g_calls;
    if (g_calls == g_fail_at) {
        g_failed = true;
        return nullptr;
    }
    void* p = real_calloc(n, size);
    if (p && g_live_count < kMaxTracked) g_live[g_live_count++] = p;
    return p;
}

extern "C" void free(void* p) {
    if (p && g_tracking.load(std::memory_order_relaxed)) {
        for (int i = g_live_count - 1; i >= 0; --i) {
            if (g_live[i] == p) {
                g_live[i] = g_live[--g_live_count];
                break;
            }
        }
    }
    real_free(p);
}

namespace alloc_hook {

void begin(long fail_at) {
    g_fail_at = fail_at;
    g_calls = 0;
    g_failed = false;
    g_live_count = 0;
    g_tracking.store(true);
}

Report end() {
    g_tracking.store(false);
    return Report{g_calls, g_live_count, g_failed};
}

}  // namespace alloc_hook
