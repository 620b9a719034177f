// The effect's commands and parameters.
//
// Every command checks every size and pointer before it reads or writes
// anything. A malformed command (a size that is not the command's, a null
// or misaligned block, a missing reply or one too small for the answer)
// returns QEFFECT_EINVAL and touches no memory. A well-formed one returns
// QEFFECT_OK and, when it has a status reply, puts its outcome there: a
// value the effect cannot take is refused in that status and changes
// nothing. The command block and the reply may be the same memory (the
// audio server passes one buffer for GET_PARAM), so each command reads all
// it needs before it writes.
#include <stdint.h>
#include <string.h>

#include "effect_context.h"
#include "quorl_effect.h"

namespace quorl_effect {
namespace {

constexpr uint32_t kParamHeader = sizeof(effect_param_t);

// Offset of a parameter block's value after its parameter of `psize`
// bytes, in 64 bits so that no size can wrap.
uint64_t value_offset(uint32_t psize) { return (uint64_t{psize} + 3) / 4 * 4; }

bool aligned_to(const void* p, size_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

int32_t read_i32(const void* p) {
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

uint32_t read_u32(const void* p) {
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// A reply of `bytes` bytes that the command must give.
bool reply_fits(const uint32_t* reply_size, const void* reply, uint32_t bytes, size_t alignment) {
    return reply != nullptr && reply_size != nullptr && *reply_size >= bytes &&
           aligned_to(reply, alignment);
}

// A reply the command gives only when the host asks for one (a non-null
// reply pointer); when it asks, the room must be there.
bool optional_reply_ok(const uint32_t* reply_size, const void* reply, uint32_t bytes) {
    return reply == nullptr || reply_fits(reply_size, reply, bytes, alignof(int32_t));
}

int32_t put_status(uint32_t* reply_size, void* reply, int32_t status) {
    memcpy(reply, &status, sizeof(status));
    *reply_size = sizeof(status);
    return QEFFECT_OK;
}

bool is_output_device(uint32_t device) { return (device & AUDIO_DEVICE_BIT_IN) == 0; }

// Moves the stream to the engine the settings choose; the stream
// crossfades between the engines.
void update_engine(EffectContext* ctx) {
    const int32_t engine = chosen_engine(ctx);
    if (engine != ctx->engine) {
        ctx->engine = engine;
        quorl_stream_set_engine(ctx->stream, engine);
    }
}

// ---- Configuration ----------------------------------------------------------

// The fields of `next` its mask names, over `current`.
buffer_config_t merged(const buffer_config_t& current, const buffer_config_t& next) {
    buffer_config_t c = current;
    if (next.mask & EFFECT_CONFIG_BUFFER) c.buffer = next.buffer;
    if (next.mask & EFFECT_CONFIG_SMP_RATE) c.samplingRate = next.samplingRate;
    if (next.mask & EFFECT_CONFIG_CHANNELS) c.channels = next.channels;
    if (next.mask & EFFECT_CONFIG_FORMAT) c.format = next.format;
    if (next.mask & EFFECT_CONFIG_ACC_MODE) c.accessMode = next.accessMode;
    if (next.mask & EFFECT_CONFIG_PROVIDER) c.bufferProvider = next.bufferProvider;
    c.mask = EFFECT_CONFIG_ALL;
    return c;
}

// Stereo in and out at one rate and one sample format (16-bit or float),
// the input read, the output written or accumulated into, and no buffer
// provider (the effect works on the buffers process hands it).
bool config_supported(const effect_config_t& c) {
    const buffer_config_t& in = c.inputCfg;
    const buffer_config_t& out = c.outputCfg;
    if (in.samplingRate == 0 || in.samplingRate > kMaxSampleRate) return false;
    if (out.samplingRate != in.samplingRate) return false;
    if (in.channels != AUDIO_CHANNEL_OUT_STEREO || out.channels != AUDIO_CHANNEL_OUT_STEREO) {
        return false;
    }
    if (in.format != AUDIO_FORMAT_PCM_16_BIT && in.format != AUDIO_FORMAT_PCM_FLOAT) return false;
    if (out.format != in.format) return false;
    if (in.accessMode != EFFECT_BUFFER_ACCESS_READ) return false;
    if (out.accessMode != EFFECT_BUFFER_ACCESS_WRITE &&
        out.accessMode != EFFECT_BUFFER_ACCESS_ACCUMULATE) {
        return false;
    }
    if (in.bufferProvider.getBuffer != nullptr || in.bufferProvider.releaseBuffer != nullptr ||
        out.bufferProvider.getBuffer != nullptr || out.bufferProvider.releaseBuffer != nullptr) {
        return false;
    }
    if (in.buffer.frameCount != out.buffer.frameCount) return false;
    return true;
}

// A new stream for `config` with the context's settings, in place of the
// running one. False, with nothing changed, when memory runs out.
bool replace_stream(EffectContext* ctx, const effect_config_t& config) {
    int32_t latency_mode = 0;
    int32_t block_frames = 0;
    QuorlStream* stream = build_stream(ctx, &config, &latency_mode, &block_frames);
    if (stream == nullptr) return false;
    quorl_stream_destroy(ctx->stream);
    ctx->stream = stream;
    ctx->latency_mode = latency_mode;
    ctx->block_frames = block_frames;
    return true;
}

// Installs `config`: a new stream when the rate or the block plan changes,
// else the running one (so a change of sample format or access mode keeps
// the audio continuous). On failure nothing changes.
int32_t apply_config(EffectContext* ctx, const effect_config_t& config) {
    const size_t host_frames = config.inputCfg.buffer.frameCount;
    const bool zero = host_frames >= QUORL_STREAM_MIN_BLOCK && host_frames <= QUORL_STREAM_MAX_BLOCK;
    const int32_t want_mode = zero ? QUORL_STREAM_LATENCY_ZERO : QUORL_STREAM_LATENCY_BLOCK;
    const int32_t want_block = zero ? static_cast<int32_t>(host_frames) : QUORL_EFFECT_FALLBACK_BLOCK;
    if ((config.inputCfg.samplingRate != ctx->config.inputCfg.samplingRate ||
         want_mode != ctx->latency_mode || want_block != ctx->block_frames) &&
        !replace_stream(ctx, config))
        return QEFFECT_ENOMEM;
    ctx->config = config;
    return QEFFECT_OK;
}

int32_t cmd_init(EffectContext* ctx) {
    EffectContext saved = *ctx;
    default_controls(ctx);
    effect_config_t config;
    default_config(&config);
    if (!replace_stream(ctx, config)) {
        *ctx = saved;
        return QEFFECT_ENOMEM;
    }
    ctx->config = config;
    return QEFFECT_OK;
}

// ---- Parameters -------------------------------------------------------------

// Virtual speaker positions of stereo content, degrees: azimuth 0 ahead,
// negative to the left; elevation 0 at ear height. Both engines place the
// pair as a standard stereo triangle.
constexpr int32_t kSpeakerAngles[6] = {
    static_cast<int32_t>(AUDIO_CHANNEL_OUT_FRONT_LEFT), -30, 0,
    static_cast<int32_t>(AUDIO_CHANNEL_OUT_FRONT_RIGHT), 30, 0,
};

bool per_mille(int16_t v) { return v >= 0 && v <= 1000; }

// The sizes a known parameter takes: psize (bytes of parameter), the value
// size of a set (0: not settable) and of a get. False for an unknown code.
struct ParamShape {
    uint32_t psize;
    uint32_t set_vsize;
    uint32_t get_vsize;
};

bool shape_of(int32_t code, ParamShape* shape) {
    switch (code) {
    case VIRTUALIZER_PARAM_STRENGTH_SUPPORTED: *shape = {4, 0, 4}; return true;
    case VIRTUALIZER_PARAM_STRENGTH: *shape = {4, 2, 2}; return true;
    case VIRTUALIZER_PARAM_VIRTUAL_SPEAKER_ANGLES: *shape = {12, 0, sizeof(kSpeakerAngles)}; return true;
    case VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE: *shape = {4, 4, 4}; return true;
    case VIRTUALIZER_PARAM_VIRTUALIZATION_MODE: *shape = {4, 0, 4}; return true;
    case QUORL_VIRTUALIZER_PARAM_BASS: *shape = {4, 2, 2}; return true;
    case QUORL_VIRTUALIZER_PARAM_DEFINITION: *shape = {4, 2, 2}; return true;
    case QUORL_VIRTUALIZER_PARAM_LATENCY_FRAMES: *shape = {4, 0, 4}; return true;
    default: return false;
    }
}

// Sets a known, settable parameter from a value of its size.
int32_t set_param(EffectContext* ctx, int32_t code, const uint8_t* value) {
    int16_t v16;
    memcpy(&v16, value, sizeof(v16));
    switch (code) {
    case VIRTUALIZER_PARAM_STRENGTH:
        if (!per_mille(v16)) return QEFFECT_EINVAL;
        ctx->strength = v16;
        quorl_stream_set_space(ctx->stream, v16 / 1000.0);
        return QEFFECT_OK;
    case QUORL_VIRTUALIZER_PARAM_BASS:
        if (!per_mille(v16)) return QEFFECT_EINVAL;
        ctx->bass = v16;
        quorl_stream_set_bass(ctx->stream, v16 / 1000.0);
        return QEFFECT_OK;
    case QUORL_VIRTUALIZER_PARAM_DEFINITION:
        if (!per_mille(v16)) return QEFFECT_EINVAL;
        ctx->definition = v16;
        quorl_stream_set_definition(ctx->stream, v16 / 1000.0);
        return QEFFECT_OK;
    case VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE: {
        const uint32_t device = read_u32(value);
        if (!is_output_device(device)) return QEFFECT_EINVAL;
        ctx->forced_device = device;  // AUDIO_DEVICE_NONE: automatic again
        update_engine(ctx);
        return QEFFECT_OK;
    }
    default:
        return QEFFECT_EINVAL;
    }
}

// Computes a known parameter's value into `value` (room for the largest).
int32_t get_param(const EffectContext* ctx, int32_t code, const int32_t* param, uint8_t* value) {
    switch (code) {
    case VIRTUALIZER_PARAM_STRENGTH_SUPPORTED: {
        const uint32_t yes = 1;
        memcpy(value, &yes, sizeof(yes));
        return QEFFECT_OK;
    }
    case VIRTUALIZER_PARAM_STRENGTH:
        memcpy(value, &ctx->strength, sizeof(int16_t));
        return QEFFECT_OK;
    case QUORL_VIRTUALIZER_PARAM_BASS:
        memcpy(value, &ctx->bass, sizeof(int16_t));
        return QEFFECT_OK;
    case QUORL_VIRTUALIZER_PARAM_DEFINITION:
        memcpy(value, &ctx->definition, sizeof(int16_t));
        return QEFFECT_OK;
    case VIRTUALIZER_PARAM_VIRTUAL_SPEAKER_ANGLES: {
        const uint32_t channels = static_cast<uint32_t>(param[1]);
        const uint32_t device = static_cast<uint32_t>(param[2]);
        if (channels != AUDIO_CHANNEL_OUT_STEREO || !is_output_device(device)) {
            return QEFFECT_EINVAL;
        }
        memcpy(value, kSpeakerAngles, sizeof(kSpeakerAngles));
        return QEFFECT_OK;
    }
    case VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE:
        memcpy(value, &ctx->forced_device, sizeof(uint32_t));
        return QEFFECT_OK;
    case VIRTUALIZER_PARAM_VIRTUALIZATION_MODE: {
        // The device class the audio is virtualized for, as a device an app
        // maps to binaural or transaural; none while off or passing through.
        uint32_t device = AUDIO_DEVICE_NONE;
        if (ctx->enabled && !quorl_stream_is_passthrough(ctx->stream)) {
            device = ctx->engine == QUORL_STREAM_ENGINE_HEADPHONE ? AUDIO_DEVICE_OUT_WIRED_HEADPHONE
                                                                  : AUDIO_DEVICE_OUT_SPEAKER;
        }
        memcpy(value, &device, sizeof(device));
        return QEFFECT_OK;
    }
    case QUORL_VIRTUALIZER_PARAM_LATENCY_FRAMES: {
        const int32_t latency = quorl_stream_latency(ctx->stream);
        memcpy(value, &latency, sizeof(latency));
        return QEFFECT_OK;
    }
    default:
        return QEFFECT_EINVAL;
    }
}

// Reads and checks a parameter block's header: `*psize` and `*vsize`, and
// the block's size, which must be `header + padded psize + vsize` for a set
// and `header + psize` for a get.
bool read_param_header(uint32_t cmd_size, const void* cmd, bool is_set, uint32_t* psize,
                       uint32_t* vsize) {
    if (cmd == nullptr || !aligned_to(cmd, alignof(int32_t)) || cmd_size < kParamHeader) {
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(cmd);
    *psize = read_u32(bytes + offsetof(effect_param_t, psize));
    *vsize = read_u32(bytes + offsetof(effect_param_t, vsize));
    if (*psize < sizeof(int32_t) || *psize > cmd_size) return false;
    const uint64_t expected = is_set ? uint64_t{kParamHeader} + value_offset(*psize) + *vsize
                                     : uint64_t{kParamHeader} + *psize;
    return expected == cmd_size;
}

int32_t cmd_set_param(EffectContext* ctx, uint32_t cmd_size, const void* cmd,
                      uint32_t* reply_size, void* reply) {
    uint32_t psize = 0;
    uint32_t vsize = 0;
    if (!read_param_header(cmd_size, cmd, true, &psize, &vsize)) return QEFFECT_EINVAL;
    if (!reply_fits(reply_size, reply, sizeof(int32_t), alignof(int32_t))) return QEFFECT_EINVAL;
    const uint8_t* data = static_cast<const uint8_t*>(cmd) + kParamHeader;
    const int32_t code = read_i32(data);
    ParamShape shape;
    if (!shape_of(code, &shape)) return put_status(reply_size, reply, QEFFECT_EINVAL);
    if (shape.set_vsize == 0) return put_status(reply_size, reply, QEFFECT_EINVAL);  // read only
    if (psize != shape.psize || vsize != shape.set_vsize) return QEFFECT_EINVAL;
    uint8_t value[4];
    memcpy(value, data + value_offset(psize), vsize);
    return put_status(reply_size, reply, set_param(ctx, code, value));
}

int32_t cmd_get_param(EffectContext* ctx, uint32_t cmd_size, const void* cmd,
                      uint32_t* reply_size, void* reply) {
    uint32_t psize = 0;
    uint32_t room = 0;
    if (!read_param_header(cmd_size, cmd, false, &psize, &room)) return QEFFECT_EINVAL;
    if (reply == nullptr || reply_size == nullptr || !aligned_to(reply, alignof(int32_t))) {
        return QEFFECT_EINVAL;
    }
    const uint8_t* data = static_cast<const uint8_t*>(cmd) + kParamHeader;
    const int32_t code = read_i32(data);
    int32_t status = QEFFECT_EINVAL;
    uint32_t value_size = 0;
    uint8_t value[sizeof(kSpeakerAngles)];
    ParamShape shape;
    if (shape_of(code, &shape)) {
        if (psize != shape.psize) return QEFFECT_EINVAL;
        int32_t param[3] = {code, 0, 0};
        memcpy(param, data, psize);
        status = get_param(ctx, code, param, value);
        if (status == QEFFECT_OK) {
            value_size = shape.get_vsize;
            if (room < value_size) return QEFFECT_EINVAL;
        }
    }
    const uint64_t offset = value_offset(psize);
    const uint64_t needed = uint64_t{kParamHeader} + offset + value_size;
    if (*reply_size < needed) return QEFFECT_EINVAL;

    uint8_t* out = static_cast<uint8_t*>(reply);
    memmove(out + kParamHeader, data, psize);  // the same bytes when reply == cmd
    memset(out + kParamHeader + psize, 0, static_cast<size_t>(offset - psize));
    memcpy(out + kParamHeader + offset, value, value_size);
    memcpy(out + offsetof(effect_param_t, status), &status, sizeof(status));
    memcpy(out + offsetof(effect_param_t, psize), &psize, sizeof(psize));
    memcpy(out + offsetof(effect_param_t, vsize), &value_size, sizeof(value_size));
    *reply_size = static_cast<uint32_t>(needed);
    return QEFFECT_OK;
}

}  // namespace

int32_t effect_command(EffectContext* ctx, uint32_t code, uint32_t cmd_size, void* cmd_data,
                       uint32_t* reply_size, void* reply_data) {
    switch (code) {
    case EFFECT_CMD_INIT:
        if (cmd_size != 0) return QEFFECT_EINVAL;
        if (!reply_fits(reply_size, reply_data, sizeof(int32_t), alignof(int32_t))) {
            return QEFFECT_EINVAL;
        }
        return put_status(reply_size, reply_data, cmd_init(ctx));

    case EFFECT_CMD_SET_CONFIG: {
        if (cmd_size != sizeof(effect_config_t) || cmd_data == nullptr ||
            !aligned_to(cmd_data, alignof(effect_config_t))) {
            return QEFFECT_EINVAL;
        }
        if (!reply_fits(reply_size, reply_data, sizeof(int32_t), alignof(int32_t))) {
            return QEFFECT_EINVAL;
        }
        effect_config_t asked;
        memcpy(&asked, cmd_data, sizeof(asked));
        effect_config_t next;
        next.inputCfg = merged(ctx->config.inputCfg, asked.inputCfg);
        next.outputCfg = merged(ctx->config.outputCfg, asked.outputCfg);
        if (!config_supported(next)) return put_status(reply_size, reply_data, QEFFECT_EINVAL);
        return put_status(reply_size, reply_data, apply_config(ctx, next));
    }

    case EFFECT_CMD_GET_CONFIG:
        if (cmd_size != 0) return QEFFECT_EINVAL;
        if (!reply_fits(reply_size, reply_data, sizeof(effect_config_t), alignof(effect_config_t))) {
            return QEFFECT_EINVAL;
        }
        memcpy(reply_data, &ctx->config, sizeof(effect_config_t));
        *reply_size = sizeof(effect_config_t);
        return QEFFECT_OK;

    case EFFECT_CMD_RESET:
        // No reply; whatever the host passes for one is left alone.
        if (cmd_size != 0) return QEFFECT_EINVAL;
        quorl_stream_reset(ctx->stream);
        return QEFFECT_OK;

    case EFFECT_CMD_ENABLE:
        if (cmd_size != 0) return QEFFECT_EINVAL;
        if (!reply_fits(reply_size, reply_data, sizeof(int32_t), alignof(int32_t))) {
            return QEFFECT_EINVAL;
        }
        if (!ctx->enabled) {
            // The host stopped calling once the effect went quiet: what the
            // stream still holds is old audio.
            if (quorl_stream_is_idle(ctx->stream)) quorl_stream_reset(ctx->stream);
            ctx->enabled = 1;
            quorl_stream_set_enabled(ctx->stream, 1);
        }
        return put_status(reply_size, reply_data, QEFFECT_OK);

    case EFFECT_CMD_DISABLE:
        if (cmd_size != 0) return QEFFECT_EINVAL;
        if (!reply_fits(reply_size, reply_data, sizeof(int32_t), alignof(int32_t))) {
            return QEFFECT_EINVAL;
        }
        if (ctx->enabled) {
            // The stream fades to the dry signal; process reports "no data"
            // once the tail has left it.
            ctx->enabled = 0;
            quorl_stream_set_enabled(ctx->stream, 0);
        }
        return put_status(reply_size, reply_data, QEFFECT_OK);

    case EFFECT_CMD_SET_PARAM:
        return cmd_set_param(ctx, cmd_size, cmd_data, reply_size, reply_data);

    case EFFECT_CMD_GET_PARAM:
        return cmd_get_param(ctx, cmd_size, cmd_data, reply_size, reply_data);

    case EFFECT_CMD_SET_DEVICE: {
        if (cmd_size != sizeof(uint32_t) || cmd_data == nullptr ||
            !aligned_to(cmd_data, alignof(uint32_t))) {
            return QEFFECT_EINVAL;
        }
        if (!optional_reply_ok(reply_size, reply_data, sizeof(int32_t))) return QEFFECT_EINVAL;
        const uint32_t device = read_u32(cmd_data);
        if (!is_output_device(device)) return QEFFECT_EINVAL;
        ctx->device = device;
        update_engine(ctx);
        if (reply_data != nullptr) put_status(reply_size, reply_data, QEFFECT_OK);
        return QEFFECT_OK;
    }

    case EFFECT_CMD_SET_VOLUME: {
        if (cmd_size != 2 * sizeof(uint32_t) || cmd_data == nullptr ||
            !aligned_to(cmd_data, alignof(uint32_t))) {
            return QEFFECT_EINVAL;
        }
        if (!optional_reply_ok(reply_size, reply_data, 2 * sizeof(uint32_t))) return QEFFECT_EINVAL;
        memcpy(ctx->volume, cmd_data, sizeof(ctx->volume));
        if (reply_data != nullptr) {
            // The effect applies no volume: the host applies all of it.
            memcpy(reply_data, ctx->volume, sizeof(ctx->volume));
            *reply_size = sizeof(ctx->volume);
        }
        return QEFFECT_OK;
    }

    case EFFECT_CMD_SET_AUDIO_MODE:
        if (cmd_size != sizeof(int32_t) || cmd_data == nullptr ||
            !aligned_to(cmd_data, alignof(int32_t))) {
            return QEFFECT_EINVAL;
        }
        if (!optional_reply_ok(reply_size, reply_data, sizeof(int32_t))) return QEFFECT_EINVAL;
        ctx->audio_mode = read_i32(cmd_data);
        if (reply_data != nullptr) put_status(reply_size, reply_data, QEFFECT_OK);
        return QEFFECT_OK;

    default:
        return QEFFECT_EINVAL;
    }
}

}  // namespace quorl_effect
