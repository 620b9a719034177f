// The allocation pair through which every record, coefficient array, state
// array and buffer of the library is obtained and released.
#ifndef SUR_ALLOC_H
#define SUR_ALLOC_H

#include <stddef.h>

#include "quorl_surround.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Zero-filled block of `size` bytes, or null. */
SUR_API void* sur_calloc(size_t size);
/** Releases a block from sur_calloc; null is accepted. */
SUR_API void sur_free(void* block);
SUR_API void* spk_sur_calloc(size_t size);
SUR_API void spk_sur_free(void* block);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Typed zero-filled array of `count` elements, or null when the byte size
// does not fit size_t (or count is negative) or memory runs out.
template <typename T>
inline T* sur_calloc_array(long long count) {
    if (count < 0 || static_cast<unsigned long long>(count) > static_cast<size_t>(-1) / sizeof(T))
        return nullptr;
    return static_cast<T*>(sur_calloc(static_cast<size_t>(count) * sizeof(T)));
}
#endif

#endif
