// The calls an audio server makes on one effect, in the shapes it makes
// them: parameter blocks in 4-byte aligned storage, status replies, the
// reply pointer equal to the command block for GET_PARAM.
#ifndef QUORL_EFFECT_CLIENT_H
#define QUORL_EFFECT_CLIENT_H

#include <stdint.h>
#include <string.h>

#include "quorl_effect_abi.h"

struct EffectClient {
    effect_handle_t handle = nullptr;

    int32_t command(uint32_t code, uint32_t size, void* data, uint32_t* reply_size, void* reply) {
        return (*handle)->command(handle, code, size, data, reply_size, reply);
    }

    // A command with an int32 status reply; returns the command's result
    // and puts the status in *status.
    int32_t command_status(uint32_t code, uint32_t size, void* data, int32_t* status) {
        uint32_t reply_size = sizeof(int32_t);
        *status = -9999;
        return command(code, size, data, &reply_size, status);
    }

    // Status of a command with a status reply, or its result when that fails.
    int32_t simple(uint32_t code) {
        int32_t status = 0;
        const int32_t r = command_status(code, 0, nullptr, &status);
        return r != 0 ? r : status;
    }

    int32_t set_param(int32_t code, const void* value, uint32_t vsize) {
        uint32_t block[8] = {};
        effect_param_t* p = reinterpret_cast<effect_param_t*>(block);
        p->psize = sizeof(int32_t);
        p->vsize = vsize;
        memcpy(p->data, &code, sizeof(code));
        memcpy(p->data + sizeof(int32_t), value, vsize);
        int32_t status = 0;
        const int32_t r = command_status(EFFECT_CMD_SET_PARAM,
                                         sizeof(effect_param_t) + sizeof(int32_t) + vsize, block,
                                         &status);
        return r != 0 ? r : status;
    }
    int32_t set_i16(int32_t code, int16_t v) { return set_param(code, &v, sizeof(v)); }
    int32_t set_u32(int32_t code, uint32_t v) { return set_param(code, &v, sizeof(v)); }

    // GET_PARAM with `nparam` int32 words of parameter (the code first) and
    // room for `room` bytes of value, reply in the command block as the
    // audio server does it. Returns the command's result, else the status;
    // the value goes to `value`, its size to *vsize.
    int32_t get_param(const int32_t* param, uint32_t nparam, void* value, uint32_t room,
                      uint32_t* vsize = nullptr) {
        uint32_t block[32] = {};
        effect_param_t* p = reinterpret_cast<effect_param_t*>(block);
        p->psize = nparam * sizeof(int32_t);
        p->vsize = room;
        memcpy(p->data, param, p->psize);
        uint32_t reply_size = sizeof(effect_param_t) + p->psize + room;
        const int32_t r = command(EFFECT_CMD_GET_PARAM, sizeof(effect_param_t) + p->psize, block,
                                  &reply_size, block);
        if (r != 0) return r;
        if (p->status == 0) memcpy(value, p->data + p->psize, p->vsize);
        if (vsize != nullptr) *vsize = p->vsize;
        return p->status;
    }
    int32_t get_i16(int32_t code, int16_t* v) { return get_param(&code, 1, v, sizeof(*v)); }
    int32_t get_u32(int32_t code, uint32_t* v) { return get_param(&code, 1, v, sizeof(*v)); }

    int32_t set_device(uint32_t device) {
        return command(EFFECT_CMD_SET_DEVICE, sizeof(device), &device, nullptr, nullptr);
    }

    static effect_config_t config(uint32_t rate, uint8_t format, uint8_t out_access,
                                  size_t frame_count) {
        effect_config_t c;
        memset(&c, 0, sizeof(c));
        buffer_config_t* sides[2] = {&c.inputCfg, &c.outputCfg};
        for (buffer_config_t* b : sides) {
            b->samplingRate = rate;
            b->channels = AUDIO_CHANNEL_OUT_STEREO;
            b->format = format;
            b->buffer.frameCount = frame_count;
            b->mask = EFFECT_CONFIG_ALL;
        }
        c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
        c.outputCfg.accessMode = out_access;
        return c;
    }

    int32_t set_config(const effect_config_t& c) {
        effect_config_t copy = c;
        int32_t status = 0;
        const int32_t r = command_status(EFFECT_CMD_SET_CONFIG, sizeof(copy), &copy, &status);
        return r != 0 ? r : status;
    }
    int32_t set_config(uint32_t rate, uint8_t format,
                       uint8_t out_access = EFFECT_BUFFER_ACCESS_WRITE, size_t frame_count = 0) {
        return set_config(config(rate, format, out_access, frame_count));
    }

    int32_t get_config(effect_config_t* c) {
        uint32_t size = sizeof(*c);
        return command(EFFECT_CMD_GET_CONFIG, 0, nullptr, &size, c);
    }

    int32_t process(void* in, void* out, size_t frames) {
        audio_buffer_t a;
        audio_buffer_t b;
        a.frameCount = frames;
        a.raw = in;
        b.frameCount = frames;
        b.raw = out;
        return (*handle)->process(handle, &a, &b);
    }
};

#endif  // QUORL_EFFECT_CLIENT_H
