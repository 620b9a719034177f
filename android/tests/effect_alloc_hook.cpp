/*
 * Replaces the process's calloc, malloc and free with versions that pass straight through until
 * begin raises a flag. From then until end, allocations are numbered, one chosen number can fail,
 * and blocks not yet freed sit in a table that free removes them from. Only the flag is atomic;
 * the counters and table have no lock, so tracked code should allocate from one thread at a time.
 */
#include "effect_alloc_hook.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

extern "C" {
// Called by these names because calloc or malloc here would re-enter the hooks.
void* __libc_calloc(size_t, size_t);
void* __libc_malloc(size_t);
void __libc_free(void*);
// Present when AddressSanitizer's runtime is loaded.
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void* __interceptor_malloc(size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
}

namespace {

// Fixed arrays keep the bookkeeping from allocating; blocks beyond this limit still count as calls
// and bytes, but not as live.
constexpr int kMaxTracked = 4096;

std::atomic<bool> g_tracking{false};
long g_fail_at = 0;
long g_calls = 0;
size_t g_bytes = 0;
bool g_failed = false;
void* g_live[kMaxTracked];
size_t g_live_size[kMaxTracked];
int g_live_count = 0;

void* real_calloc(size_t n, size_t size) {
    return __interceptor_calloc ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}
void* real_malloc(size_t size) {
    return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}
void real_free(void* p) {
    if (__interceptor_free)
        __interceptor_free(p);
    else
        __libc_free(p);
}

// Counts one allocation; false when it is the one to fail.
bool count(size_t bytes) {
    ++g_calls;
    // Numbering starts at 1, so 0 never matches; with 3, the third call fails, its bytes are left
    // out, and the fourth succeeds.
    if (g_calls == g_fail_at) {
        g_failed = true;
        return false;
    }
    g_bytes += bytes;
    return true;
}

void* track(void* p, size_t bytes) {
    if (p && g_live_count < kMaxTracked) {
        g_live[g_live_count] = p;
        g_live_size[g_live_count++] = bytes;
    }
    return p;
}

}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
    if (!g_tracking.load(std::memory_order_relaxed)) return real_calloc(n, size);
    // A product that would wrap counts as 0 bytes; the real calloc still gets the original
    // arguments.
    const size_t bytes = (size != 0 && n > static_cast<size_t>(-1) / size) ? 0 : n * size;
    if (!count(bytes)) return nullptr;
    return track(real_calloc(n, size), bytes);
}

extern "C" void* malloc(size_t size) {
    if (!g_tracking.load(std::memory_order_relaxed)) return real_malloc(size);
    if (!count(size)) return nullptr;
    return track(real_malloc(size), size);
}

extern "C" void free(void* p) {
    if (p && g_tracking.load(std::memory_order_relaxed)) {
        for (int i = g_live_count - 1; i >= 0; --i) {
            if (g_live[i] == p) {
                --g_live_count;
                // The last entry fills the gap, so order is not kept; a block allocated before
                // begin matches nothing and is simply freed.
                g_live[i] = g_live[g_live_count];
                g_live_size[i] = g_live_size[g_live_count];
                break;
            }
        }
    }
    real_free(p);
}

namespace effect_alloc {

void begin(long fail_at) {
    g_fail_at = fail_at;
    g_calls = 0;
    g_bytes = 0;
    g_failed = false;
    g_live_count = 0;
    // Raised last, so tracking starts with the counters already cleared.
    g_tracking.store(true);
}

Report end() {
    g_tracking.store(false);
    size_t live_bytes = 0;
    for (int i = 0; i < g_live_count; ++i) live_bytes += g_live_size[i];
    return Report{g_calls, g_live_count, g_bytes, live_bytes, g_failed};
}

}  // namespace effect_alloc
