/*
 * Forwards exported C allocation calls to calloc and free.
 */
#include "base/sur_alloc.h"

#include <stdlib.h>

extern "C" {

// A zero size may give null without failure.
SUR_API void* sur_calloc(size_t size) { return calloc(size, 1); }
SUR_API void sur_free(void* block) { free(block); }
SUR_API void* spk_sur_calloc(size_t size) { return sur_calloc(size); }
SUR_API void spk_sur_free(void* block) { sur_free(block); }
}
