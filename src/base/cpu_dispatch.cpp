// The run-time choice of vector width; see cpu_dispatch.h.
#include "base/cpu_dispatch.h"

namespace sur {

bool wide_lanes() {
#if SUR_WIDE_LANES
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace sur
