// The effect handle: binds one stream to one engine and forwards the six
// public entry points to it.
#include "api/sur_alloc.h"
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

namespace {

// One row of engine operations, adapted to the handle's untyped context.
template <typename Engine, Engine* (*Init)(Engine*, int32_t, int32_t, int32_t),
          void (*Process)(Engine*, const int16_t*, int16_t*, int32_t), void (*Exit)(Engine*),
          void (*Space)(Engine*, double), void (*Bass)(Engine*, double),
          void (*Definition)(Engine*, double)>
struct EngineRow {
    static void* init(void* previous, int32_t rate, int32_t channels, int32_t frames) {
        return Init(static_cast<Engine*>(previous), rate, channels, frames);
    }
    static void process(void* c, const int16_t* in, int16_t* out, int32_t count) {
        Process(static_cast<Engine*>(c), in, out, count);
    }
    static void exit(void* c) { Exit(static_cast<Engine*>(c)); }
    static void space(void* c, double v) { Space(static_cast<Engine*>(c), v); }
    static void bass(void* c, double v) { Bass(static_cast<Engine*>(c), v); }
    static void definition(void* c, double v) { Definition(static_cast<Engine*>(c), v); }

    static void fill(EffectHandle* h) {
        h->op_init = init;
        h->op_process = process;
        h->op_exit = exit;
        h->op_set_space = space;
        h->op_set_bass = bass;
        h->op_set_defintion = definition;
    }
};

using HeadphoneRow =
    EngineRow<HeadphoneEngine, headp_process_init, headp_surround_pro_in_out, headp_process_exit,
              headp_set_space, headp_set_bass, headp_set_defintion>;
using SpeakerRow = EngineRow<SpeakerEngine, spk_process_init, spk_surround_pro_in_out,
                             spk_process_exit, spk_set_space, spk_set_bass, spk_set_defintion>;

}  // namespace

extern "C" {

SUR_API EffectHandle* process_init(void* previous, int32_t sample_rate, int32_t channels,
                                   int32_t frame_length, int32_t mode) {
    (void)previous;
    EffectHandle* h = static_cast<EffectHandle*>(sur_calloc(sizeof(EffectHandle)));
    if (!h) return nullptr;
    h->mode = mode;
    if (mode == QUORL_MODE_HEADPHONE)
        HeadphoneRow::fill(h);
    else
        SpeakerRow::fill(h);
    h->context = h->op_init(h->context, sample_rate, channels, frame_length);
    if (!h->context) {
        sur_free(h);
        return nullptr;
    }
    return h;
}

SUR_API void surround_pro_in_out(EffectHandle* handle, const int16_t* input, int16_t* output,
                                 int32_t count) {
    handle->op_process(handle->context, input, output, count);
}

SUR_API void set_space(EffectHandle* handle, double value) {
    handle->op_set_space(handle->context, value);
}

SUR_API void set_bass(EffectHandle* handle, double value) {
    handle->op_set_bass(handle->context, value);
}

SUR_API void set_defintion(EffectHandle* handle, double value) {
    handle->op_set_defintion(handle->context, value);
}

SUR_API void process_exit(EffectHandle* handle) {
    if (!handle) return;
    handle->op_exit(handle->context);
    sur_free(handle);
}

}  // extern "C"
