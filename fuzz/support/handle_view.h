// Reaching an engine's context through a public handle. The handle's layout
// is private to the library; its first two fields are the mode and the
// context, and every user checks that against the engine's own fields right
// after construction, so a change of layout fails loudly instead of reading
// the wrong memory.
#ifndef SUR_FUZZ_HANDLE_VIEW_H
#define SUR_FUZZ_HANDLE_VIEW_H

#include <stdint.h>

#include "quorl_surround.h"

struct HandleView {
    int32_t mode;
    void* context;
};

inline const HandleView* view_of(const EffectHandle* h) {
    return reinterpret_cast<const HandleView*>(h);
}

#endif
