// calloc/free of the fuzz executables. This file is compiled without any
// sanitizer or coverage instrumentation: the sanitizer run-time calls calloc
// while it starts, before its shadow memory exists. The blocks themselves
// come from the sanitizer's allocator (__interceptor_calloc), so overruns,
// bad frees and leaks are still caught.
#include "support/alloc_guard.h"

#include <stdint.h>

extern "C" {
void* __libc_calloc(size_t, size_t);
void __libc_free(void*);
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
}

namespace {

// Open-addressed table of live blocks; the largest engine owns about 120.
constexpr size_t kSlots = 1 << 12;
struct Slot {
    void* p;
    size_t bytes;
};
Slot g_table[kSlots];
void* const kTombstone = reinterpret_cast<void*>(uintptr_t{1});

// Only the thread that armed the guard is counted and tracked: libFuzzer's
// own threads allocate at any time.
__attribute__((tls_model("initial-exec"))) thread_local bool t_owner = false;
__attribute__((tls_model("initial-exec"))) thread_local bool t_armed = false;
long g_fail_at = 0;
size_t g_cap = 0;
long g_calls = 0;
bool g_injected = false;
bool g_refused = false;
long g_live = 0;
size_t g_live_bytes = 0;

size_t slot_of(void* p) {
    uintptr_t x = reinterpret_cast<uintptr_t>(p);
    x ^= x >> 17;
    x *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(x >> 40) & (kSlots - 1);
}

void remember(void* p, size_t bytes) {
    if (g_live >= static_cast<long>(kSlots / 2)) __builtin_trap();  // table full: a leak
    for (size_t i = slot_of(p);; i = (i + 1) & (kSlots - 1)) {
        if (g_table[i].p == nullptr || g_table[i].p == kTombstone) {
            g_table[i] = Slot{p, bytes};
            ++g_live;
            g_live_bytes += bytes;
            return;
        }
    }
}

void clear_table() {
    for (Slot& s : g_table) s = Slot{nullptr, 0};
    g_live = 0;
    g_live_bytes = 0;
}

void forget(void* p) {
    size_t i = slot_of(p);
    for (size_t probes = 0; probes < kSlots; ++probes, i = (i + 1) & (kSlots - 1)) {
        if (g_table[i].p == nullptr) return;
        if (g_table[i].p == p) {
            g_live_bytes -= g_table[i].bytes;
            g_table[i].p = kTombstone;
            // The table empties at the end of every clean input; clearing it
            // then keeps the tombstones from piling up.
            if (--g_live == 0) clear_table();
            return;
        }
    }
}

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
    if (!t_armed) return real_calloc(n, size);
    ++g_calls;
    if (g_calls == g_fail_at) {
        g_injected = true;
        return nullptr;
    }
    if (size != 0 && n > g_cap / size) {
        g_refused = true;
        return nullptr;
    }
    void* p = real_calloc(n, size);
    if (p) remember(p, n * size);
    return p;
}

extern "C" void free(void* p) {
    if (p && t_owner && g_live > 0) forget(p);
    real_free(p);
}

namespace alloc_guard {

void arm(long fail_at, size_t cap_bytes) {
    g_fail_at = fail_at;
    g_cap = cap_bytes;
    g_calls = 0;
    g_injected = false;
    g_refused = false;
    t_owner = true;
    t_armed = true;
}

void disarm() { t_armed = false; }
long calls() { return g_calls; }
bool injected() { return g_injected; }
bool refused() { return g_refused; }
long live() { return g_live; }
size_t live_bytes() { return g_live_bytes; }

void reset() { clear_table(); }

}  // namespace alloc_guard
