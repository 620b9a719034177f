// The allocation family of the executables that test the library; see
// alloc_guard.h.
#include "support/alloc_guard.h"

#include <stdint.h>

#include <atomic>

extern "C" {
void* __libc_calloc(size_t, size_t);
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
// Present when a sanitizer's run-time is loaded.
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void* __interceptor_malloc(size_t) __attribute__((weak));
void* __interceptor_realloc(void*, size_t) __attribute__((weak));
void* __interceptor_memalign(size_t, size_t) __attribute__((weak));
void* __interceptor_aligned_alloc(size_t, size_t) __attribute__((weak));
int __interceptor_posix_memalign(void**, size_t, size_t) __attribute__((weak));
void __interceptor_free(void*) __attribute__((weak));
}

namespace {

// Open-addressed table of live blocks; the largest engine owns about 120,
// the soak's twelve streams about 1500 together.
constexpr size_t kSlots = 1 << 14;
struct Slot {
    void* p;
    size_t bytes;
};
Slot g_table[kSlots];
void* const kTombstone = reinterpret_cast<void*>(uintptr_t{1});
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
std::atomic<long> g_live{0};
size_t g_live_bytes = 0;  // under the lock

// The arming thread's own state. Initial-exec TLS needs no allocation, so it
// is safe inside calloc itself.
struct ThreadState {
    bool armed;
    bool all;  // the whole family counts, not calloc alone
    long fail_at;
    size_t cap;
    long calls;
    long frees;
    bool injected;
    bool refused;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadState t_state = {};

struct Lock {
    Lock() {
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Lock() { g_lock.clear(std::memory_order_release); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

size_t slot_of(void* p) {
    // The hash in 64 bits whatever the pointer width (32 on ARMv7).
    uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    x ^= x >> 17;
    x *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(x >> 40) & (kSlots - 1);
}

void clear_table() {
    for (Slot& s : g_table) s = Slot{nullptr, 0};
    g_live.store(0);
    g_live_bytes = 0;
}

void remember(void* p, size_t bytes) {
    Lock lock;
    if (g_live.load() >= static_cast<long>(kSlots / 2)) __builtin_trap();  // table full: a leak
    for (size_t i = slot_of(p);; i = (i + 1) & (kSlots - 1)) {
        if (g_table[i].p == nullptr || g_table[i].p == kTombstone) {
            g_table[i] = Slot{p, bytes};
            g_live.fetch_add(1);
            g_live_bytes += bytes;
            return;
        }
    }
}

void forget(void* p) {
    Lock lock;
    size_t i = slot_of(p);
    for (size_t probes = 0; probes < kSlots; ++probes, i = (i + 1) & (kSlots - 1)) {
        if (g_table[i].p == nullptr) return;
        if (g_table[i].p == p) {
            g_live_bytes -= g_table[i].bytes;
            g_table[i].p = kTombstone;
            // The table empties whenever every tracked block is back;
            // clearing it then keeps the tombstones from piling up.
            if (g_live.fetch_sub(1) == 1) clear_table();
            return;
        }
    }
}

void* real_calloc(size_t n, size_t size) {
    return __interceptor_calloc ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}
void* real_malloc(size_t n) {
    return __interceptor_malloc ? __interceptor_malloc(n) : __libc_malloc(n);
}
void* real_realloc(void* p, size_t n) {
    return __interceptor_realloc ? __interceptor_realloc(p, n) : __libc_realloc(p, n);
}
void* real_memalign(size_t alignment, size_t n) {
    return __interceptor_memalign ? __interceptor_memalign(alignment, n)
                                  : __libc_memalign(alignment, n);
}

void real_free(void* p) {
    if (__interceptor_free)
        __interceptor_free(p);
    else
        __libc_free(p);
}

// One counted request of `bytes` (overflowed: `ok` false) by an armed
// thread: false when it must fail, as the chosen call or above the cap.
bool admit(ThreadState& t, bool ok, size_t bytes) {
    ++t.calls;
    if (t.calls == t.fail_at) {
        t.injected = true;
        return false;
    }
    if (!ok || bytes > t.cap) {
        t.refused = true;
        return false;
    }
    return true;
}

// The family members other than calloc: counted only when armed for all.
bool counts_all(const ThreadState& t) { return t.armed && t.all; }

}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
    ThreadState& t = t_state;
    if (!t.armed) return real_calloc(n, size);
    const bool ok = size == 0 || n <= static_cast<size_t>(-1) / size;
    if (!admit(t, ok, ok ? n * size : 0)) return nullptr;
    void* p = real_calloc(n, size);
    if (p) remember(p, n * size);
    return p;
}

extern "C" void* malloc(size_t n) {
    ThreadState& t = t_state;
    if (!counts_all(t)) return real_malloc(n);
    if (!admit(t, true, n)) return nullptr;
    void* p = real_malloc(n);
    if (p) remember(p, n);
    return p;
}

extern "C" void* realloc(void* old, size_t n) {
    ThreadState& t = t_state;
    const bool counted = counts_all(t);
    if (counted && !admit(t, true, n)) return nullptr;  // the old block stays as it was
    void* p = real_realloc(old, n);
    // A tracked block that moved (or went, for a size of zero) is no
    // longer live under its old address; a counted one is live under its
    // new address with its new size.
    if (old && (p != old || counted) && (p || n == 0) &&
        g_live.load(std::memory_order_relaxed) > 0)
        forget(old);
    if (counted && p) remember(p, n);
    return p;
}

extern "C" void* memalign(size_t alignment, size_t n) {
    ThreadState& t = t_state;
    if (!counts_all(t)) return real_memalign(alignment, n);
    if (!admit(t, true, n)) return nullptr;
    void* p = real_memalign(alignment, n);
    if (p) remember(p, n);
    return p;
}

extern "C" void* aligned_alloc(size_t alignment, size_t n) {
    if (!counts_all(t_state) && __interceptor_aligned_alloc)
        return __interceptor_aligned_alloc(alignment, n);
    return memalign(alignment, n);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t n) {
    if (!counts_all(t_state) && __interceptor_posix_memalign)
        return __interceptor_posix_memalign(out, alignment, n);
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
        return 22;  // EINVAL
    void* p = memalign(alignment, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

extern "C" void free(void* p) {
    if (p && t_state.armed) ++t_state.frees;
    if (p && g_live.load(std::memory_order_relaxed) > 0) forget(p);
    real_free(p);
}

namespace alloc_guard {

void arm(long fail_at, size_t cap_bytes, Family family) {
    t_state = ThreadState{true, family == Family::kAll, fail_at, cap_bytes, 0, 0, false, false};
}

void disarm() { t_state.armed = false; }
long calls() { return t_state.calls; }
long frees() { return t_state.frees; }
bool injected() { return t_state.injected; }
bool refused() { return t_state.refused; }
long live() { return g_live.load(); }
size_t live_bytes() {
    Lock lock;
    return g_live_bytes;
}

void reset() {
    Lock lock;
    clear_table();
}

}  // namespace alloc_guard
