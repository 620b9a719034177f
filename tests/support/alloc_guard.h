// The one allocation interposer of the test executables, the fuzz harnesses
// and the soak program. Each of them defines the C library's allocation
// family (calloc, malloc, realloc, the aligned forms, free) through this
// file, so every block the library obtains through sur_calloc, and every
// block an adapter loaded into the executable asks for, passes through
// here. A thread arms the guard for itself; while armed, its calls are
// counted, a chosen one fails, any request above a size cap is refused (the
// machine running out of memory, as a phone would for the gigabytes a huge
// frame length or sample rate asks for), and the blocks handed out go into a
// table of live blocks shared by all threads, from which a free on any
// thread takes them out. Calls on threads that have not armed it (libFuzzer's
// own, the test framework's) pass straight through. No allocation happens in
// here: the table is a fixed array under a spin lock.
//
// This file must be compiled without sanitizer or coverage instrumentation:
// the sanitizer run-time calls calloc while it starts, before its shadow
// memory exists. The blocks themselves come from the sanitizer's allocator
// when it is loaded, so overruns, bad frees and leaks are still caught.
#ifndef SUR_ALLOC_GUARD_H
#define SUR_ALLOC_GUARD_H

#include <stddef.h>

namespace alloc_guard {

// Which calls an armed thread counts: calloc alone (what the library's
// allocation pair uses, so failure indices follow its own allocations), or
// the whole family, for adapters whose code allocates through malloc or
// operator new as well.
enum class Family { kCalloc, kAll };

// Arms the calling thread: the fail_at-th counted call it makes from now
// returns null (0: none), and so does every request of more than cap_bytes.
// The table of live blocks carries over from earlier armed periods until
// reset().
void arm(long fail_at, size_t cap_bytes, Family family = Family::kCalloc);
// Disarms the calling thread; blocks still live stay in the table, and a
// later free of one of them still takes it out.
void disarm();
long calls();         // counted calls of this thread in its current armed period
long frees();         // frees of a non-null block by this thread in that period
bool injected();      // this thread's fail_at-th call happened (and returned null)
bool refused();       // this thread had a request above the cap refused
long live();          // blocks handed out while armed (any thread) and not yet freed
size_t live_bytes();  // their total size
void reset();         // forgets the table (between independent checks)

}  // namespace alloc_guard

// Arms the guard on this thread for the lifetime of the scope.
class ArmedAllocations {
public:
    ArmedAllocations(long fail_at, size_t cap_bytes,
                     alloc_guard::Family family = alloc_guard::Family::kCalloc) {
        alloc_guard::arm(fail_at, cap_bytes, family);
    }
    ~ArmedAllocations() { alloc_guard::disarm(); }
    ArmedAllocations(const ArmedAllocations&) = delete;
    ArmedAllocations& operator=(const ArmedAllocations&) = delete;
};

#endif
