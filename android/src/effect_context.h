// One effect instance of libquorl_effect.so: the interface table the audio
// server calls through, the stream that does the audio, and the settings
// the commands have made.
#ifndef QUORL_EFFECT_CONTEXT_H
#define QUORL_EFFECT_CONTEXT_H

#include <stdint.h>

#include "quorl_effect_abi.h"
#include "quorl_stream.h"

namespace quorl_effect {

// Frames per pass of the accumulate path, which processes into this
// scratch buffer and adds it to the host's output.
constexpr int32_t kScratchFrames = 512;

// Upper limit of the sampling rates accepted by SET_CONFIG.
constexpr uint32_t kMaxSampleRate = 768000;

// Marks a live context; cleared before the memory is freed.
constexpr uint32_t kContextMagic = 0x51534658u;  // "QSFX"

struct EffectContext {
    // Must stay first: the effect_handle_t handed to the host points at it.
    const effect_interface_s* itf;
    uint32_t magic;
    int32_t session_id;
    int32_t io_id;

    QuorlStream* stream;      // owned; always present once created
    effect_config_t config;   // accepted configuration, mask EFFECT_CONFIG_ALL
    int32_t latency_mode;     // QUORL_STREAM_LATENCY_* of `stream`
    int32_t block_frames;     // internal block of `stream`

    int32_t enabled;          // 1 after ENABLE, 0 after DISABLE (or never enabled)
    int16_t strength;         // per mille
    int16_t bass;             // per mille
    int16_t definition;       // per mille
    uint32_t device;          // last SET_DEVICE, AUDIO_DEVICE_NONE before any
    uint32_t forced_device;   // AUDIO_DEVICE_NONE: engine chosen by `device`
    int32_t engine;           // QUORL_STREAM_ENGINE_* heard now
    uint32_t volume[2];       // last SET_VOLUME, 8.24 fixed point
    int32_t audio_mode;       // last SET_AUDIO_MODE

    union {
        int16_t s16[2 * kScratchFrames];
        float f32[2 * kScratchFrames];
    } scratch;
};

// The engine that suits an output device: headphones, headsets and their
// Bluetooth and USB forms take the headphone engine, everything else the
// speaker engine.
int32_t engine_for_device(uint32_t device);

// The engine the context should hear: the forced device's, else the
// current device's.
int32_t chosen_engine(const EffectContext* ctx);

// Builds a stream for `config` (already validated) with the context's
// settings applied before its first frame. Null when memory runs out.
QuorlStream* build_stream(const EffectContext* ctx, const effect_config_t* config,
                          int32_t* latency_mode, int32_t* block_frames);

// The controls an instance starts with (and EFFECT_CMD_INIT restores):
// disabled, default strength, bass and definition, no device, unit volume,
// normal audio mode, and the engine those choose.
void default_controls(EffectContext* ctx);

// The configuration an instance starts with: 48000 Hz stereo 16-bit,
// input read, output written, no frame count (internal block fallback).
void default_config(effect_config_t* config);

// EFFECT_CMD_* handler (effect_commands.cpp).
int32_t effect_command(EffectContext* ctx, uint32_t code, uint32_t cmd_size, void* cmd_data,
                       uint32_t* reply_size, void* reply_data);

// The descriptor of the one effect of the library.
extern const effect_descriptor_t kDescriptor;

}  // namespace quorl_effect

#endif  // QUORL_EFFECT_CONTEXT_H
