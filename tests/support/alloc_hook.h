// Allocation-failure injection for the test executable. The executable
// defines calloc and free itself (support/alloc_guard.cpp, the interposer
// shared with the fuzz harnesses and the soak), so the library's
// allocations reach them through the dynamic linker; the library keeps no
// hooks of its own.
#ifndef SUR_TEST_ALLOC_HOOK_H
#define SUR_TEST_ALLOC_HOOK_H

#include <stddef.h>

namespace alloc_hook {

struct Report {
    long calls;   // calloc calls while tracking
    long live;    // blocks from those calls not yet freed
    bool failed;  // the injected failure happened
};

// Starts tracking on this thread with an empty table; the fail_at-th calloc
// from now returns null (0: none).
void begin(long fail_at);
// Stops tracking.
Report end();

}  // namespace alloc_hook

// Runs make() with its k-th allocation failing, for k = 1, 2, ... until it
// succeeds. Every failed attempt must return null and leave nothing
// allocated; the successful object is released with destroy(), after which
// nothing may be left either. Returns the number of allocations made by a
// successful construction.
template <typename Make, typename Destroy>
long sweep_allocation_failures(Make make, Destroy destroy, void (*fail)(const char*, long)) {
    for (long k = 1; k < 100000; ++k) {
        alloc_hook::begin(k);
        auto* object = make();
        if (object == nullptr) {
            alloc_hook::Report r = alloc_hook::end();
            if (!r.failed) fail("null without an allocation failure at", k);
            if (r.live != 0) fail("blocks left allocated after failure at", k);
            continue;
        }
        destroy(object);
        alloc_hook::Report r = alloc_hook::end();
        if (r.failed) fail("object returned although allocation failed at", k);
        if (r.live != 0) fail("blocks left allocated after release, construction", k);
        return r.calls;
    }
    fail("construction never succeeded", 0);
    return 0;
}

#endif
