// Allocation-failure injection for the tests, on the shared interposer
// (support/alloc_guard.cpp, which defines the executable's calloc and free).
#include "support/alloc_hook.h"

#include <stdint.h>

#include "support/alloc_guard.h"

namespace alloc_hook {

void begin(long fail_at) {
    alloc_guard::reset();
    alloc_guard::arm(fail_at, SIZE_MAX);
}

Report end() {
    alloc_guard::disarm();
    return Report{alloc_guard::calls(), alloc_guard::live(), alloc_guard::injected()};
}

}  // namespace alloc_hook
