// The library-information record, the effect's descriptor and interface
// table, creation and release, and the audio path.
#include <stdlib.h>
#include <string.h>

#include "effect_context.h"
#include "quorl_effect.h"

namespace quorl_effect {

// Descriptor figures, measured by android/measure.sh (README "Android"):
//   cpuLoad: executed instructions of the ARMv7 NEON build per second of
//            48000 Hz stereo, counted under qemu, in units of 0.1 MIPS: the
//            worst of both engines, both formats and periods of 240 and 960
//            frames (the headphone engine, float, at 240);
//   memoryUsage: bytes one instance holds at 48000 Hz with a 960-frame
//            period, in KiB.
constexpr uint16_t kCpuLoad = 274;
constexpr uint16_t kMemoryKiB = 704;

const effect_descriptor_t kDescriptor = {
    QEFFECT_UUID_TYPE_VIRTUALIZER_INIT,
    QUORL_EFFECT_UUID_INIT,
    EFFECT_CONTROL_API_VERSION,
    // Inserted last in the chain (it ends with a limiter), told the output
    // device (it chooses its engine by it), the volume and the audio mode.
    EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_INSERT_LAST | EFFECT_FLAG_VOLUME_IND |
        EFFECT_FLAG_DEVICE_IND | EFFECT_FLAG_AUDIO_MODE_IND,
    kCpuLoad,
    kMemoryKiB,
    QUORL_EFFECT_NAME,
    QUORL_EFFECT_IMPLEMENTOR,
};

namespace {

// Field by field, the node bytes too: a memcmp here becomes a call of bcmp
// with clang, which not every C library exports.
bool same_uuid(const effect_uuid_t* a, const effect_uuid_t* b) {
    bool same = a->timeLow == b->timeLow && a->timeMid == b->timeMid &&
                a->timeHiAndVersion == b->timeHiAndVersion && a->clockSeq == b->clockSeq;
    for (size_t i = 0; i < sizeof(a->node); ++i) same = same && a->node[i] == b->node[i];
    return same;
}

EffectContext* context_of(effect_handle_t self) {
    if (self == nullptr) return nullptr;
    EffectContext* ctx = reinterpret_cast<EffectContext*>(self);
    if (ctx->magic != kContextMagic) return nullptr;
    return ctx;
}

int16_t saturate_s16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// The stream takes int32 frame counts; larger host buffers go in pieces.
constexpr size_t kMaxPiece = 1u << 20;

int32_t stream_process(EffectContext* ctx, const void* in, void* out, int32_t frames) {
    if (ctx->config.inputCfg.format == AUDIO_FORMAT_PCM_FLOAT) {
        return quorl_stream_process_f32(ctx->stream, static_cast<const float*>(in),
                                        static_cast<float*>(out), frames);
    }
    return quorl_stream_process_s16(ctx->stream, static_cast<const int16_t*>(in),
                                    static_cast<int16_t*>(out), frames);
}

// Processes into the scratch buffer and adds the result into `out`: with
// saturation for 16-bit, plainly for float (the host mixes in float).
void process_accumulate(EffectContext* ctx, const uint8_t* in, uint8_t* out, size_t frames) {
    const bool is_float = ctx->config.inputCfg.format == AUDIO_FORMAT_PCM_FLOAT;
    const size_t frame_bytes = is_float ? 2 * sizeof(float) : 2 * sizeof(int16_t);
    while (frames > 0) {
        const int32_t n = static_cast<int32_t>(frames < static_cast<size_t>(kScratchFrames)
                                                   ? frames
                                                   : static_cast<size_t>(kScratchFrames));
        if (is_float) {
            stream_process(ctx, in, ctx->scratch.f32, n);
            float* o = reinterpret_cast<float*>(out);
            for (int32_t i = 0; i < 2 * n; ++i) o[i] = o[i] + ctx->scratch.f32[i];
        } else {
            stream_process(ctx, in, ctx->scratch.s16, n);
            int16_t* o = reinterpret_cast<int16_t*>(out);
            for (int32_t i = 0; i < 2 * n; ++i) {
                o[i] = saturate_s16(static_cast<int32_t>(o[i]) + ctx->scratch.s16[i]);
            }
        }
        in += static_cast<size_t>(n) * frame_bytes;
        out += static_cast<size_t>(n) * frame_bytes;
        frames -= static_cast<size_t>(n);
    }
}

int32_t effect_process(effect_handle_t self, audio_buffer_t* in_buffer, audio_buffer_t* out_buffer) {
    EffectContext* ctx = context_of(self);
    if (ctx == nullptr || in_buffer == nullptr || out_buffer == nullptr) return QEFFECT_EINVAL;
    if (in_buffer->frameCount != out_buffer->frameCount) return QEFFECT_EINVAL;
    const size_t frames = in_buffer->frameCount;
    const bool is_float = ctx->config.inputCfg.format == AUDIO_FORMAT_PCM_FLOAT;
    const size_t sample_bytes = is_float ? sizeof(float) : sizeof(int16_t);
    const size_t frame_bytes = 2 * sample_bytes;
    if (frames > 0) {
        const uintptr_t in = reinterpret_cast<uintptr_t>(in_buffer->raw);
        const uintptr_t out = reinterpret_cast<uintptr_t>(out_buffer->raw);
        if (in == 0 || out == 0) return QEFFECT_EINVAL;
        if (in % sample_bytes != 0 || out % sample_bytes != 0) return QEFFECT_EINVAL;
        // A buffer that could not exist in the address space.
        if (frames > SIZE_MAX / frame_bytes) return QEFFECT_EINVAL;
        const size_t bytes = frames * frame_bytes;
        if (in > UINTPTR_MAX - bytes || out > UINTPTR_MAX - bytes) return QEFFECT_EINVAL;
        // In place or apart; a partial overlap would read processed output.
        if (in != out && in < out + bytes && out < in + bytes) return QEFFECT_EINVAL;
    }

    const uint8_t* in = static_cast<const uint8_t*>(in_buffer->raw);
    uint8_t* out = static_cast<uint8_t*>(out_buffer->raw);
    const bool accumulate = ctx->config.outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE;
    size_t left = frames;
    while (left > 0) {
        const size_t piece = left < kMaxPiece ? left : kMaxPiece;
        if (accumulate) {
            process_accumulate(ctx, in, out, piece);
        } else {
            stream_process(ctx, in, out, static_cast<int32_t>(piece));
        }
        in += piece * frame_bytes;
        out += piece * frame_bytes;
        left -= piece;
    }
    // Off, and the effect's signal has left the output: the host may stop
    // calling (this call's output is still valid: the dry input).
    if (!ctx->enabled && quorl_stream_is_idle(ctx->stream)) return QEFFECT_ENODATA;
    return QEFFECT_OK;
}

int32_t effect_command_entry(effect_handle_t self, uint32_t code, uint32_t cmd_size,
                             void* cmd_data, uint32_t* reply_size, void* reply_data) {
    EffectContext* ctx = context_of(self);
    if (ctx == nullptr) return QEFFECT_EINVAL;
    return effect_command(ctx, code, cmd_size, cmd_data, reply_size, reply_data);
}

int32_t effect_get_descriptor(effect_handle_t self, effect_descriptor_t* descriptor) {
    if (context_of(self) == nullptr || descriptor == nullptr) return QEFFECT_EINVAL;
    *descriptor = kDescriptor;
    return QEFFECT_OK;
}

const effect_interface_s kInterface = {
    effect_process,
    effect_command_entry,
    effect_get_descriptor,
    nullptr,  // no reverse stream
};

int32_t lib_create(const effect_uuid_t* uuid, int32_t session_id, int32_t io_id,
                   effect_handle_t* handle) {
    if (uuid == nullptr || handle == nullptr) return QEFFECT_EINVAL;
    if (!same_uuid(uuid, &kDescriptor.uuid)) return QEFFECT_ENOENT;
    EffectContext* ctx = static_cast<EffectContext*>(calloc(1, sizeof(EffectContext)));
    if (ctx == nullptr) return QEFFECT_ENOMEM;
    ctx->itf = &kInterface;
    ctx->session_id = session_id;
    ctx->io_id = io_id;
    default_controls(ctx);
    default_config(&ctx->config);
    ctx->stream = build_stream(ctx, &ctx->config, &ctx->latency_mode, &ctx->block_frames);
    if (ctx->stream == nullptr) {
        free(ctx);
        return QEFFECT_ENOMEM;
    }
    ctx->magic = kContextMagic;
    *handle = reinterpret_cast<effect_handle_t>(ctx);
    return QEFFECT_OK;
}

int32_t lib_release(effect_handle_t handle) {
    EffectContext* ctx = context_of(handle);
    if (ctx == nullptr) return QEFFECT_EINVAL;
    ctx->magic = 0;
    quorl_stream_destroy(ctx->stream);
    free(ctx);
    return QEFFECT_OK;
}

int32_t lib_get_descriptor(const effect_uuid_t* uuid, effect_descriptor_t* descriptor) {
    if (uuid == nullptr || descriptor == nullptr) return QEFFECT_EINVAL;
    if (!same_uuid(uuid, &kDescriptor.uuid)) return QEFFECT_ENOENT;
    *descriptor = kDescriptor;
    return QEFFECT_OK;
}

}  // namespace

int32_t engine_for_device(uint32_t device) {
    switch (device) {
    case AUDIO_DEVICE_OUT_BLE_HEADSET:
        return QUORL_STREAM_ENGINE_HEADPHONE;
    case AUDIO_DEVICE_OUT_BLE_SPEAKER:
    case AUDIO_DEVICE_OUT_BLE_BROADCAST:
    case AUDIO_DEVICE_OUT_HDMI_EARC:
    case AUDIO_DEVICE_NONE:
        return QUORL_STREAM_ENGINE_SPEAKER;
    default:
        break;
    }
    // Older hosts may pass several outputs at once as a bit set: the
    // headphone engine only when every one of them is worn on the head.
    const uint32_t worn = AUDIO_DEVICE_OUT_WIRED_HEADSET | AUDIO_DEVICE_OUT_WIRED_HEADPHONE |
                          AUDIO_DEVICE_OUT_BLUETOOTH_SCO | AUDIO_DEVICE_OUT_BLUETOOTH_SCO_HEADSET |
                          AUDIO_DEVICE_OUT_BLUETOOTH_A2DP |
                          AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES |
                          AUDIO_DEVICE_OUT_USB_HEADSET | AUDIO_DEVICE_OUT_BLE_HEADSET;
    if ((device & AUDIO_DEVICE_BIT_IN) == 0 && (device & ~worn) == 0) {
        return QUORL_STREAM_ENGINE_HEADPHONE;
    }
    return QUORL_STREAM_ENGINE_SPEAKER;
}

int32_t chosen_engine(const EffectContext* ctx) {
    return engine_for_device(ctx->forced_device != AUDIO_DEVICE_NONE ? ctx->forced_device
                                                                      : ctx->device);
}

void default_controls(EffectContext* ctx) {
    ctx->enabled = 0;
    ctx->strength = QUORL_EFFECT_DEFAULT_STRENGTH;
    ctx->bass = QUORL_EFFECT_DEFAULT_BASS;
    ctx->definition = QUORL_EFFECT_DEFAULT_DEFINITION;
    ctx->device = AUDIO_DEVICE_NONE;
    ctx->forced_device = AUDIO_DEVICE_NONE;
    ctx->volume[0] = ctx->volume[1] = 1u << 24;
    ctx->audio_mode = 0;
    ctx->engine = chosen_engine(ctx);
}

void default_config(effect_config_t* config) {
    memset(config, 0, sizeof(*config));
    buffer_config_t* sides[2] = {&config->inputCfg, &config->outputCfg};
    for (buffer_config_t* c : sides) {
        c->samplingRate = 48000;
        c->channels = AUDIO_CHANNEL_OUT_STEREO;
        c->format = AUDIO_FORMAT_PCM_16_BIT;
        c->mask = EFFECT_CONFIG_ALL;
    }
    config->inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    config->outputCfg.accessMode = EFFECT_BUFFER_ACCESS_WRITE;
}

QuorlStream* build_stream(const EffectContext* ctx, const effect_config_t* config,
                          int32_t* latency_mode, int32_t* block_frames) {
    // A host that says how many frames each call carries (the audio server
    // passes its mixer's period) gets blocks of exactly that size and no
    // delay; any other host a fixed internal block and its delay.
    const size_t host_frames = config->inputCfg.buffer.frameCount;
    QuorlStreamConfig sc;
    memset(&sc, 0, sizeof(sc));
    sc.sample_rate = static_cast<int32_t>(config->inputCfg.samplingRate);
    sc.channels = 2;
    sc.engine = ctx->engine;
    if (host_frames >= QUORL_STREAM_MIN_BLOCK && host_frames <= QUORL_STREAM_MAX_BLOCK) {
        sc.block_frames = static_cast<int32_t>(host_frames);
        sc.latency_mode = QUORL_STREAM_LATENCY_ZERO;
    } else {
        sc.block_frames = QUORL_EFFECT_FALLBACK_BLOCK;
        sc.latency_mode = QUORL_STREAM_LATENCY_BLOCK;
    }
    QuorlStream* stream = quorl_stream_create(&sc);
    if (stream == nullptr) return nullptr;
    quorl_stream_set_space(stream, ctx->strength / 1000.0);
    quorl_stream_set_bass(stream, ctx->bass / 1000.0);
    quorl_stream_set_definition(stream, ctx->definition / 1000.0);
    quorl_stream_set_enabled(stream, ctx->enabled);
    *latency_mode = sc.latency_mode;
    *block_frames = sc.block_frames;
    return stream;
}

}  // namespace quorl_effect

// The record the audio server finds with dlsym(AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR).
extern "C" __attribute__((visibility("default"))) audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM;
audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM = {
    AUDIO_EFFECT_LIBRARY_TAG,
    EFFECT_LIBRARY_API_VERSION,
    QUORL_EFFECT_LIBRARY_NAME,
    QUORL_EFFECT_IMPLEMENTOR,
    quorl_effect::lib_create,
    quorl_effect::lib_release,
    quorl_effect::lib_get_descriptor,
};
