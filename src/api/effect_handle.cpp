// The effect handle: binds one stream to one engine and forwards the six
// public entry points to it.
#include "api/effect_handle.h"

#include "base/sur_alloc.h"

namespace {

using sur::EngineOps;

// Stores one engine's six entry points in the handle's fields.
template <typename Engine>
void fill(EffectHandle* h, typename EngineOps<Engine>::Init init,
          typename EngineOps<Engine>::Process process, typename EngineOps<Engine>::Exit exit,
          typename EngineOps<Engine>::Setter space, typename EngineOps<Engine>::Setter bass,
          typename EngineOps<Engine>::Setter definition) {
    // The casts change only the pointer's type, not its address. The parameter types depend on
    // Engine, which is named explicitly at the call, so passing one engine's function to the
    // other's fill does not compile.
    h->op_init = reinterpret_cast<decltype(h->op_init)>(init);
    h->op_process = reinterpret_cast<decltype(h->op_process)>(process);
    h->op_exit = reinterpret_cast<decltype(h->op_exit)>(exit);
    h->op_set_space = reinterpret_cast<decltype(h->op_set_space)>(space);
    h->op_set_bass = reinterpret_cast<decltype(h->op_set_bass)>(bass);
    h->op_set_defintion = reinterpret_cast<decltype(h->op_set_defintion)>(definition);
}

// Calls a field as the engine function it holds: the pointer goes back to
// the engine's own type, and the context to the engine's record.
template <typename Engine, typename... Args>
void call_as(void (*field)(void*, Args...), void* context, Args... args) {
    using Typed = void (*)(Engine*, Args...);
    // Engine must be the type that fill used for this handle; with the other one, both casts would
    // still compile but the call would be undefined.
    reinterpret_cast<Typed>(field)(static_cast<Engine*>(context), args...);
}

// Serves the operations that return nothing; op_init returns a pointer and does not fit. Args is
// deduced from both the field and the values, so they must agree exactly: a setter gives one
// double, op_exit an empty pack.
template <typename... Args>
void forward(const EffectHandle* h, void (*field)(void*, Args...), Args... args) {
    // Must stay the same test as in process_init, and mode must not change during the handle's
    // life, or a context would reach the wrong engine's functions.
    if (h->mode == QUORL_MODE_HEADPHONE)
        call_as<HeadphoneEngine>(field, h->context, args...);
    else
        call_as<SpeakerEngine>(field, h->context, args...);
}

}  // namespace

extern "C" {

// Each call builds a new handle; previous is ignored and neither reused nor released, so the
// caller still has to end it with process_exit.
SUR_API EffectHandle* process_init(void* previous, int32_t sample_rate, int32_t channels,
                                   int32_t frame_length, int32_t mode) {
    (void)previous;
    // The memory has to come back zeroed, since context is read below, as the engine's first
    // argument, before anything is assigned to it.
    EffectHandle* h = static_cast<EffectHandle*>(sur_calloc(sizeof(EffectHandle)));
    if (!h) return nullptr;
    h->mode = mode;
    // No mode is rejected: any value other than QUORL_MODE_HEADPHONE selects the speaker engine. A
    // mode of 7, say, is stored as 7 and takes the else branch both here and in forward.
    if (mode == QUORL_MODE_HEADPHONE) {
        fill<HeadphoneEngine>(h, headp_process_init, headp_surround_pro_in_out, headp_process_exit,
                              headp_set_space, headp_set_bass, headp_set_defintion);
        h->context = headp_process_init(static_cast<HeadphoneEngine*>(h->context), sample_rate,
                                        channels, frame_length);
    } else {
        fill<SpeakerEngine>(h, spk_process_init, spk_surround_pro_in_out, spk_process_exit,
                            spk_set_space, spk_set_bass, spk_set_defintion);
        h->context = spk_process_init(static_cast<SpeakerEngine*>(h->context), sample_rate,
                                      channels, frame_length);
    }
    // With no engine there is nothing for op_exit to release, so only the handle is freed.
    if (!h->context) {
        sur_free(h);
        return nullptr;
    }
    return h;
}

// Needs a non-null handle, as do the setters, because the field is read before forward is entered.
// Buffers and count reach the engine unchanged.
SUR_API void surround_pro_in_out(EffectHandle* handle, const int16_t* input, int16_t* output,
                                 int32_t count) {
    forward(handle, handle->op_process, input, output, count);
}

SUR_API void set_space(EffectHandle* handle, double value) {
    forward(handle, handle->op_set_space, value);
}

SUR_API void set_bass(EffectHandle* handle, double value) {
    forward(handle, handle->op_set_bass, value);
}

// The spelling is part of the exported C symbol, so renaming it would break programs that link to
// it.
SUR_API void set_defintion(EffectHandle* handle, double value) {
    forward(handle, handle->op_set_defintion, value);
}

// Accepts null. The engine is released before the handle, since forward reads the mode, function
// and context from it.
SUR_API void process_exit(EffectHandle* handle) {
    if (!handle) return;
    forward(handle, handle->op_exit);
    sur_free(handle);
}

}  // extern "C"
