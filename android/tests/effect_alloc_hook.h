// Allocation counting and failure injection for the effect tests. The test
// executable defines calloc, malloc and free itself, so the effect library's
// allocations reach them through the dynamic linker.
#ifndef QUORL_EFFECT_ALLOC_HOOK_H
#define QUORL_EFFECT_ALLOC_HOOK_H

#include <stddef.h>

namespace effect_alloc {

struct Report {
    long calls;        // allocations while tracking
    long live;         // of those, blocks not yet freed
    size_t bytes;      // bytes requested by those allocations
    size_t live_bytes; // bytes of the blocks not yet freed
    bool failed;       // the injected failure happened
};

// Starts tracking; the fail_at-th allocation from now returns null (0: none).
void begin(long fail_at);
// Stops tracking.
Report end();

}  // namespace effect_alloc

#endif
