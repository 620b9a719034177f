// The fuzz executables define calloc and free themselves, so every block the
// library obtains through sur_calloc passes through here. While armed, the
// guard counts the calls, fails a chosen one, refuses any request above a
// size cap (the machine running out of memory, as a phone would for the
// gigabytes a huge frame length or sample rate asks for), and keeps a table
// of the blocks handed out that have not come back yet. Only calls on the
// thread that armed it count (libFuzzer's own threads allocate at any time).
#ifndef SUR_ALLOC_GUARD_H
#define SUR_ALLOC_GUARD_H

#include <stddef.h>

namespace alloc_guard {

// Starts counting: the fail_at-th calloc from now returns null (0: none),
// and so does every request of more than cap_bytes. The table of live
// blocks carries over from earlier armed periods until reset().
void arm(long fail_at, size_t cap_bytes);
// Stops counting and refusing; blocks still live stay in the table, and a
// later free of one of them still takes it out.
void disarm();

long calls();         // calloc calls in the current armed period
bool injected();      // the fail_at-th call happened (and returned null)
bool refused();       // a request above the cap was refused
long live();          // blocks handed out while armed and not yet freed
size_t live_bytes();  // their total size
void reset();         // forgets the table (after a reported finding only)

}  // namespace alloc_guard

// Arms the guard for the lifetime of the scope.
class ArmedAllocations {
public:
    ArmedAllocations(long fail_at, size_t cap_bytes) { alloc_guard::arm(fail_at, cap_bytes); }
    ~ArmedAllocations() { alloc_guard::disarm(); }
    ArmedAllocations(const ArmedAllocations&) = delete;
    ArmedAllocations& operator=(const ArmedAllocations&) = delete;
};

#endif
