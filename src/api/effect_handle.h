// The effect handle: the record that binds one stream to one engine.
//
// Its six operation fields hold the selected engine's own exported entry
// points (headp_* for mode 1, spk_* otherwise), so a host that reads them
// sees exactly those addresses. The fields are declared with an untyped
// context; each call converts the pointer back to the engine's own function
// type before calling it (EngineOps below).
#ifndef SUR_EFFECT_HANDLE_H
#define SUR_EFFECT_HANDLE_H

#include <stdint.h>

#include "headphone/headphone_engine.h"
#include "quorl_surround.h"
#include "speaker/speaker_engine.h"

struct EffectHandle {
    int32_t mode;
    void* context;  // owned; released through op_exit
    void* (*op_init)(void* previous, int32_t sample_rate, int32_t channels, int32_t frame_length);
    void (*op_process)(void* context, const int16_t* input, int16_t* output, int32_t count);
    void (*op_exit)(void* context);
    void (*op_set_space)(void* context, double value);
    void (*op_set_bass)(void* context, double value);
    void (*op_set_defintion)(void* context, double value);
};

namespace sur {

// One engine's operation types, as the engine declares them.
template <typename Engine>
struct EngineOps {
    using Init = Engine* (*)(Engine*, int32_t, int32_t, int32_t);
    using Process = void (*)(Engine*, const int16_t*, int16_t*, int32_t);
    using Exit = void (*)(Engine*);
    using Setter = void (*)(Engine*, double);
};

}  // namespace sur

#endif
