// Fuzzes the Android effect library as a careless or hostile audio server
// would drive it: `command` with any code, size, payload, alignment and
// reply, well-formed configurations and parameters with any values, and
// `process` with any frame count, in place or not, in whatever
// configuration the commands left, with allocation failures injected into
// the commands that allocate.
//
// Input layout (see make_corpus_android_effect.py): operations until the
// input ends (at most 64), each starting with an op byte:
//   op % 8 == 0  raw command: u8 code_sel, u32 code_raw, u16 cmd_size,
//                u8 shape (bits 0-1 command misalignment, bits 2-3 reply
//                misalignment, bits 4-5 reply kind: 0 none, 1 own buffer,
//                2 the command's buffer, 3 buffer without a size pointer;
//                bit 6 null command pointer), u16 reply_size, payload bytes
//   op % 8 == 1  SET_CONFIG: u8 rate_sel, u32 rate_raw, u8 format_sel,
//                u8 access_sel, u8 frames_sel, u16 frames_raw, u16 mask,
//                u8 oddities (bit 0 mono, bit 1 rates differ, bit 2 formats
//                differ, bit 3 input written, bit 4 provider, bit 5 raw mask)
//   op % 8 == 2  process: u16 frames, u8 flags (bit 0 in place, bit 1 loud
//                noise, bit 2 non-finite floats), then sample bytes
//   op % 8 == 3  SET_PARAM: u8 code_sel, i32 code_raw, u8 vsize_sel, u32 value
//   op % 8 == 4  GET_PARAM: u8 code_sel, i32 code_raw, u8 psize_sel,
//                u32 channels, u32 device, u8 room
//   op % 8 == 5  SET_DEVICE: u8 device_sel, u32 device_raw
//   op % 8 == 6  u8: INIT, ENABLE, DISABLE, RESET, SET_VOLUME, SET_AUDIO_MODE
//   op % 8 == 7  u8 fail_at, then one op 1 or op 6 (INIT) whose fail_at-th
//                allocation fails
//
// Invariants:
//   - A command that fails (non-zero result) leaves its command block, its
//     reply and *replySize exactly as they were; one that succeeds writes no
//     more reply than *replySize allowed. Blocks and replies are exactly as
//     large as their sizes say, so AddressSanitizer catches any access
//     beyond them.
//   - A command whose allocation fails reports it and leaves the
//     configuration as it was.
//   - process with well-formed buffers returns 0 or "no data"; malformed
//     ones (unequal counts, a null buffer with frames, partial overlap) are
//     refused and touch nothing. Output written (not accumulated) below
//     32000 Hz is the input unchanged; float output written at the engines'
//     rates is finite and within the stream's +-8 clamp.
//   - Strength, bass and definition always read back within 0..1000, and
//     GET_CONFIG always answers with a configuration the effect supports.
//   - Nothing stays allocated after release.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "quorl_effect.h"
#include "quorl_effect_abi.h"
#include "support/alloc_guard.h"
#include "support/fuzz_input.h"

extern "C" audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM;

namespace {

// No single block above this: a rate near the top of the accepted range
// must not take the machine's memory.
constexpr size_t kCapBytes = size_t{64} << 20;
constexpr int kMaxOps = 64;
constexpr size_t kMaxFramesPerInput = 1u << 17;

const uint32_t kCodes[] = {
    EFFECT_CMD_INIT, EFFECT_CMD_SET_CONFIG, EFFECT_CMD_RESET, EFFECT_CMD_ENABLE,
    EFFECT_CMD_DISABLE, EFFECT_CMD_SET_PARAM, EFFECT_CMD_SET_PARAM_DEFERRED,
    EFFECT_CMD_SET_PARAM_COMMIT, EFFECT_CMD_GET_PARAM, EFFECT_CMD_SET_DEVICE,
    EFFECT_CMD_SET_VOLUME, EFFECT_CMD_SET_AUDIO_MODE, EFFECT_CMD_SET_CONFIG_REVERSE,
    EFFECT_CMD_SET_INPUT_DEVICE, EFFECT_CMD_GET_CONFIG, EFFECT_CMD_GET_CONFIG_REVERSE,
    EFFECT_CMD_GET_FEATURE_SUPPORTED_CONFIGS, EFFECT_CMD_GET_FEATURE_CONFIG,
    EFFECT_CMD_SET_FEATURE_CONFIG, EFFECT_CMD_SET_AUDIO_SOURCE, EFFECT_CMD_OFFLOAD,
    EFFECT_CMD_DUMP, EFFECT_CMD_FIRST_PROPRIETARY};
const uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000,
                           88200, 96000, 176400, 192000, 384000, 768000, 0, 1};
const size_t kFrames[] = {0, 1, 15, 16, 17, 128, 192, 240, 256, 441, 480, 960, 1024, 4096, 8192, 8193};
const int32_t kParams[] = {VIRTUALIZER_PARAM_STRENGTH_SUPPORTED, VIRTUALIZER_PARAM_STRENGTH,
                           VIRTUALIZER_PARAM_VIRTUAL_SPEAKER_ANGLES,
                           VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE,
                           VIRTUALIZER_PARAM_VIRTUALIZATION_MODE, QUORL_VIRTUALIZER_PARAM_BASS,
                           QUORL_VIRTUALIZER_PARAM_DEFINITION, QUORL_VIRTUALIZER_PARAM_LATENCY_FRAMES};
const uint32_t kDevices[] = {
    AUDIO_DEVICE_NONE, AUDIO_DEVICE_OUT_SPEAKER, AUDIO_DEVICE_OUT_WIRED_HEADSET,
    AUDIO_DEVICE_OUT_WIRED_HEADPHONE, AUDIO_DEVICE_OUT_BLUETOOTH_A2DP,
    AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES, AUDIO_DEVICE_OUT_USB_HEADSET,
    AUDIO_DEVICE_OUT_BLE_HEADSET, AUDIO_DEVICE_OUT_BLE_SPEAKER, AUDIO_DEVICE_OUT_HDMI,
    AUDIO_DEVICE_OUT_EARPIECE, AUDIO_DEVICE_BIT_IN | 0x4u};

// A table entry for small selectors, else the raw value that follows the
// selector in the input (read in that order).
template <typename T, size_t N, typename Read>
T pick(const T (&table)[N], fuzz::Input& in, Read raw) {
    const uint8_t sel = in.u8();
    const T value = static_cast<T>(raw(in));
    return sel < N ? table[sel] : value;
}
uint32_t raw_u32(fuzz::Input& in) { return in.u32(); }
int32_t raw_i32(fuzz::Input& in) { return in.i32(); }
size_t raw_u16(fuzz::Input& in) { return in.u16(); }

struct Effect {
    effect_handle_t h = nullptr;
    size_t frames_done = 0;

    int32_t command(uint32_t code, uint32_t size, void* data, uint32_t* reply_size, void* reply) {
        return (*h)->command(h, code, size, data, reply_size, reply);
    }
    int32_t status_command(uint32_t code, uint32_t size, void* data) {
        int32_t status = 0;
        uint32_t reply_size = sizeof(status);
        const int32_t r = command(code, size, data, &reply_size, &status);
        return r != 0 ? r : status;
    }
    bool get_config(effect_config_t* c) {
        uint32_t size = sizeof(*c);
        return command(EFFECT_CMD_GET_CONFIG, 0, nullptr, &size, c) == 0 && size == sizeof(*c);
    }
};

// Heap blocks of exactly the size asked for, at an offset of 0..3 bytes.
struct Block {
    uint8_t* base = nullptr;
    uint8_t* p = nullptr;
    size_t size = 0;
    Block(size_t n, unsigned offset) : size(n) {
        base = static_cast<uint8_t*>(malloc(n + offset));
        p = base + offset;
    }
    ~Block() { free(base); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

void raw_command(Effect& fx, fuzz::Input& in) {
    const uint32_t code = pick(kCodes, in, raw_u32);
    const uint32_t cmd_size = in.u16() % 320;
    const uint8_t shape = in.u8();
    uint32_t reply_size = in.u16() % 320;
    const unsigned cmd_offset = shape & 3;
    const unsigned reply_offset = (shape >> 2) & 3;
    const unsigned reply_kind = (shape >> 4) & 3;
    const bool null_cmd = (shape & 0x40) != 0;

    const size_t shared = cmd_size > reply_size ? cmd_size : reply_size;
    Block cmd(reply_kind == 2 ? shared : cmd_size, cmd_offset);
    in.take(cmd.p, cmd.size);
    Block reply(reply_kind == 1 || reply_kind == 3 ? reply_size : 0, reply_offset);
    memset(reply.p, 0x5A, reply.size);
    void* cmd_ptr = null_cmd ? nullptr : cmd.p;
    void* reply_ptr = nullptr;
    uint32_t* size_ptr = &reply_size;
    if (reply_kind == 1) reply_ptr = reply.p;
    if (reply_kind == 2) reply_ptr = cmd.p;
    if (reply_kind == 3) {
        reply_ptr = reply.p;
        size_ptr = nullptr;
    }
    if (reply_kind == 0 && (shape & 0x80)) size_ptr = nullptr;

    uint8_t* cmd_copy = static_cast<uint8_t*>(malloc(cmd.size + 1));
    uint8_t* reply_copy = static_cast<uint8_t*>(malloc(reply.size + 1));
    memcpy(cmd_copy, cmd.p, cmd.size);
    memcpy(reply_copy, reply.p, reply.size);
    const uint32_t size_before = reply_size;
    const int32_t r = fx.command(code, cmd_size, cmd_ptr, size_ptr, reply_ptr);
    if (r != 0) {
        FUZZ_CHECK(memcmp(cmd_copy, cmd.p, cmd.size) == 0, "a failed command changed its block");
        FUZZ_CHECK(memcmp(reply_copy, reply.p, reply.size) == 0, "a failed command wrote a reply");
        FUZZ_CHECK(reply_size == size_before, "a failed command changed the reply size");
    } else {
        FUZZ_CHECK(reply_size <= size_before, "a reply grew beyond its room");
        if (reply_kind != 2) {
            FUZZ_CHECK(memcmp(cmd_copy, cmd.p, cmd.size) == 0, "a command changed its own block");
        }
    }
    free(cmd_copy);
    free(reply_copy);
}

int32_t provider_stub(void*, audio_buffer_t*) { return 0; }

effect_config_t make_config(fuzz::Input& in) {
    const uint32_t rate = pick(kRates, in, raw_u32);
    const uint8_t format_sel = in.u8();
    const uint8_t format = format_sel % 4 == 0 ? AUDIO_FORMAT_PCM_16_BIT
                           : format_sel % 4 == 1 ? AUDIO_FORMAT_PCM_FLOAT
                           : format_sel % 4 == 2 ? static_cast<uint8_t>(format_sel >> 2)
                                                 : AUDIO_FORMAT_PCM_FLOAT;
    const uint8_t access_sel = in.u8();
    const uint8_t access = access_sel % 3 == 0 ? EFFECT_BUFFER_ACCESS_WRITE
                           : access_sel % 3 == 1 ? EFFECT_BUFFER_ACCESS_ACCUMULATE
                                                 : static_cast<uint8_t>(access_sel >> 2);
    const size_t frames = pick(kFrames, in, raw_u16);
    const uint16_t mask = in.u16();
    const uint8_t odd = in.u8();
    effect_config_t c;
    memset(&c, 0, sizeof(c));
    buffer_config_t* sides[2] = {&c.inputCfg, &c.outputCfg};
    for (buffer_config_t* b : sides) {
        b->samplingRate = rate;
        b->channels = AUDIO_CHANNEL_OUT_STEREO;
        b->format = format;
        b->buffer.frameCount = frames;
        b->mask = (odd & 0x20) ? mask : EFFECT_CONFIG_ALL;
    }
    c.inputCfg.accessMode = (odd & 0x08) ? EFFECT_BUFFER_ACCESS_WRITE : EFFECT_BUFFER_ACCESS_READ;
    c.outputCfg.accessMode = access;
    if (odd & 0x01) c.inputCfg.channels = c.outputCfg.channels = AUDIO_CHANNEL_OUT_MONO;
    if (odd & 0x02) c.outputCfg.samplingRate = rate + 1;
    if (odd & 0x04) c.outputCfg.format = format == AUDIO_FORMAT_PCM_FLOAT ? AUDIO_FORMAT_PCM_16_BIT
                                                                         : AUDIO_FORMAT_PCM_FLOAT;
    if (odd & 0x10) c.inputCfg.bufferProvider.getBuffer = provider_stub;
    return c;
}

bool supported(const effect_config_t& c) {
    const buffer_config_t& a = c.inputCfg;
    const buffer_config_t& b = c.outputCfg;
    return a.samplingRate >= 1 && a.samplingRate <= 768000 && a.samplingRate == b.samplingRate &&
           a.channels == AUDIO_CHANNEL_OUT_STEREO && b.channels == AUDIO_CHANNEL_OUT_STEREO &&
           (a.format == AUDIO_FORMAT_PCM_16_BIT || a.format == AUDIO_FORMAT_PCM_FLOAT) &&
           a.format == b.format && a.accessMode == EFFECT_BUFFER_ACCESS_READ &&
           (b.accessMode == EFFECT_BUFFER_ACCESS_WRITE ||
            b.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE) &&
           a.buffer.frameCount == b.buffer.frameCount && a.mask == EFFECT_CONFIG_ALL &&
           b.mask == EFFECT_CONFIG_ALL;
}

void set_config(Effect& fx, fuzz::Input& in, long fail_at) {
    effect_config_t c = make_config(in);
    effect_config_t before;
    FUZZ_CHECK(fx.get_config(&before), "GET_CONFIG");
    alloc_guard::arm(fail_at, kCapBytes);
    const int32_t r = fx.status_command(EFFECT_CMD_SET_CONFIG, sizeof(c), &c);
    alloc_guard::arm(0, kCapBytes);
    effect_config_t after;
    FUZZ_CHECK(fx.get_config(&after), "GET_CONFIG");
    FUZZ_CHECK(supported(after), "the configuration is one the effect supports");
    if (r != 0) {
        FUZZ_CHECK(r == QEFFECT_EINVAL || r == QEFFECT_ENOMEM, "SET_CONFIG result");
        FUZZ_CHECK(after.inputCfg.samplingRate == before.inputCfg.samplingRate &&
                       after.inputCfg.format == before.inputCfg.format &&
                       after.outputCfg.accessMode == before.outputCfg.accessMode &&
                       after.inputCfg.buffer.frameCount == before.inputCfg.buffer.frameCount,
                   "a refused configuration changed the effect");
    }
}

void process(Effect& fx, fuzz::Input& in, fuzz::Rng& rng) {
    const size_t frames = in.u16() % 4097;
    const uint8_t flags = in.u8();
    if (fx.frames_done + frames > kMaxFramesPerInput) return;
    fx.frames_done += frames;
    effect_config_t c;
    FUZZ_CHECK(fx.get_config(&c), "GET_CONFIG");
    const bool is_float = c.inputCfg.format == AUDIO_FORMAT_PCM_FLOAT;
    const bool accumulate = c.outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE;
    const size_t bytes = frames * 2 * (is_float ? sizeof(float) : sizeof(int16_t));
    Block a(bytes, 0);
    Block b(bytes, 0);
    const size_t given = in.take(a.p, bytes);
    for (size_t i = given; i < bytes; i += 2) {
        const uint32_t v = rng.next();
        a.p[i] = static_cast<uint8_t>(v);
        if (i + 1 < bytes) a.p[i + 1] = static_cast<uint8_t>(flags & 2 ? v >> 8 : (v >> 8) & 0x0f);
    }
    if (is_float) {
        float* f = reinterpret_cast<float*>(a.p);
        for (size_t i = 0; i < 2 * frames; ++i) {
            if (!(flags & 4) && !isfinite(f[i])) f[i] = 0.5f;
            if (!(flags & 4) && !(flags & 2) && fabsf(f[i]) > 1.0f) f[i] = 1.0f / f[i];
        }
    }
    memset(b.p, 0, bytes);
    Block copy(bytes, 0);
    memcpy(copy.p, a.p, bytes);
    const bool in_place = flags & 1;
    audio_buffer_t ib{frames, {a.p}};
    audio_buffer_t ob{frames, {in_place ? a.p : b.p}};
    const int32_t r = (*fx.h)->process(fx.h, &ib, &ob);
    FUZZ_CHECK(r == 0 || r == QEFFECT_ENODATA, "process of well-formed buffers");
    if (accumulate) return;
    const uint8_t* o = in_place ? a.p : b.p;
    if (c.inputCfg.samplingRate < 32000) {
        // Below the engines' rates the stream copies its input unchanged.
        FUZZ_CHECK(memcmp(o, copy.p, bytes) == 0, "pass-through copies the input");
    } else if (is_float) {
        const float* f = reinterpret_cast<const float*>(o);
        for (size_t i = 0; i < 2 * frames; ++i) {
            FUZZ_CHECK(isfinite(f[i]) && fabsf(f[i]) <= 8.0f, "float output finite and clamped");
        }
    }
}

// Malformed process calls are refused and touch nothing.
void bad_process(Effect& fx, fuzz::Input& in) {
    const uint8_t kind = in.u8() % 4;
    const size_t frames = 1 + in.u8();
    Block a(frames * 8 + 8, 0);
    Block b(frames * 8 + 8, 0);
    memset(a.p, 1, a.size);
    memset(b.p, 2, b.size);
    audio_buffer_t ib{frames, {a.p}};
    audio_buffer_t ob{frames, {b.p}};
    if (kind == 0) ob.frameCount = frames + 1;
    if (kind == 1) ob.raw = nullptr;
    effect_config_t c;
    FUZZ_CHECK(fx.get_config(&c), "GET_CONFIG");
    const size_t sample = c.inputCfg.format == AUDIO_FORMAT_PCM_FLOAT ? 4 : 2;
    if (kind == 2) ob.raw = a.p + sample;  // one sample on: overlaps the input
    if (kind == 3) ib.raw = nullptr;
    FUZZ_CHECK((*fx.h)->process(fx.h, &ib, &ob) == QEFFECT_EINVAL, "malformed process refused");
    for (size_t i = 0; i < a.size; ++i) FUZZ_CHECK(a.p[i] == 1, "refused process wrote");
    for (size_t i = 0; i < b.size; ++i) FUZZ_CHECK(b.p[i] == 2, "refused process wrote");
}

void set_param(Effect& fx, fuzz::Input& in) {
    const int32_t code = pick(kParams, in, raw_i32);
    const uint8_t vsize_sel = in.u8();
    const uint32_t vsize = vsize_sel % 3 == 0 ? 2 : (vsize_sel % 3 == 1 ? 4 : vsize_sel % 16);
    uint32_t value = in.u32();
    if (vsize_sel & 0x80) value %= 1001;  // in range more often
    uint32_t block[12] = {};
    effect_param_t* p = reinterpret_cast<effect_param_t*>(block);
    p->psize = 4;
    p->vsize = vsize;
    memcpy(p->data, &code, 4);
    memcpy(p->data + 4, &value, vsize < 4 ? vsize : 4);
    fx.status_command(EFFECT_CMD_SET_PARAM, 12 + 4 + vsize, block);
}

void get_param(Effect& fx, fuzz::Input& in) {
    const int32_t code = pick(kParams, in, raw_i32);
    const uint32_t psize = in.u8() % 2 ? 12 : 4;
    const uint32_t channels = in.u32();
    const uint32_t device = in.u32();
    const uint32_t room = in.u8() % 40;
    const uint32_t reply_size = 12 + psize + room;
    Block block(reply_size > 12 + psize ? reply_size : 12 + psize, 0);
    effect_param_t header{0, psize, room};
    memcpy(block.p, &header, 12);
    memcpy(block.p + 12, &code, 4);
    if (psize == 12) {
        memcpy(block.p + 16, &channels, 4);
        memcpy(block.p + 20, &device, 4);
    }
    uint32_t size = reply_size;
    const int32_t r = fx.command(EFFECT_CMD_GET_PARAM, 12 + psize, block.p, &size, block.p);
    if (r == 0) {
        effect_param_t out;
        memcpy(&out, block.p, 12);
        FUZZ_CHECK(out.psize == psize && size == 12 + psize + out.vsize && out.vsize <= room,
                   "GET_PARAM reply shape");
    }
}

int16_t read_i16(Effect& fx, int32_t code) {
    uint32_t block[8] = {};
    effect_param_t* p = reinterpret_cast<effect_param_t*>(block);
    p->psize = 4;
    p->vsize = 2;
    memcpy(p->data, &code, 4);
    uint32_t size = 12 + 4 + 2;
    FUZZ_CHECK(fx.command(EFFECT_CMD_GET_PARAM, 16, block, &size, block) == 0 && p->status == 0,
               "per-mille parameter readable");
    int16_t v;
    memcpy(&v, p->data + 4, 2);
    return v;
}

void simple(Effect& fx, fuzz::Input& in, long fail_at) {
    const uint8_t which = in.u8() % 6;
    alloc_guard::arm(fail_at, kCapBytes);
    switch (which) {
    case 0: {
        const int32_t r = fx.status_command(EFFECT_CMD_INIT, 0, nullptr);
        FUZZ_CHECK(r == 0 || r == QEFFECT_ENOMEM, "INIT");
        break;
    }
    case 1: FUZZ_CHECK(fx.status_command(EFFECT_CMD_ENABLE, 0, nullptr) == 0, "ENABLE"); break;
    case 2: FUZZ_CHECK(fx.status_command(EFFECT_CMD_DISABLE, 0, nullptr) == 0, "DISABLE"); break;
    case 3: FUZZ_CHECK(fx.command(EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr) == 0, "RESET"); break;
    case 4: {
        uint32_t v[2];
        v[0] = in.u32();
        v[1] = in.u32();
        FUZZ_CHECK(fx.command(EFFECT_CMD_SET_VOLUME, 8, v, nullptr, nullptr) == 0, "SET_VOLUME");
        break;
    }
    default: {
        int32_t m = in.i32();
        FUZZ_CHECK(fx.command(EFFECT_CMD_SET_AUDIO_MODE, 4, &m, nullptr, nullptr) == 0, "SET_AUDIO_MODE");
        break;
    }
    }
    alloc_guard::arm(0, kCapBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::Rng rng(size);
    audio_effect_library_t& lib = AUDIO_EFFECT_LIBRARY_INFO_SYM;
    const effect_uuid_t ours = QUORL_EFFECT_UUID_INIT;
    Effect fx;
    // Every allocation of this input is counted and capped.
    alloc_guard::arm(0, kCapBytes);
    FUZZ_CHECK(lib.create_effect(&ours, 0, 0, &fx.h) == 0, "create");
    for (int op = 0; op < kMaxOps && !in.empty(); ++op) {
        const uint8_t kind = in.u8() % 8;
        switch (kind) {
        case 0: raw_command(fx, in); break;
        case 1: set_config(fx, in, 0); break;
        case 2: process(fx, in, rng); break;
        case 3: set_param(fx, in); break;
        case 4: get_param(fx, in); break;
        case 5: {
            uint32_t d = pick(kDevices, in, raw_u32);
            fx.command(EFFECT_CMD_SET_DEVICE, 4, &d, nullptr, nullptr);
            break;
        }
        case 6: simple(fx, in, 0); break;
        default: {
            const long fail_at = 1 + in.u8() % 64;
            if (in.u8() & 1) {
                set_config(fx, in, fail_at);
            } else {
                uint8_t init = 0;
                fuzz::Input zero(&init, 1);
                simple(fx, zero, fail_at);
            }
            bad_process(fx, in);
            break;
        }
        }
        const int32_t codes[3] = {VIRTUALIZER_PARAM_STRENGTH, QUORL_VIRTUALIZER_PARAM_BASS,
                                  QUORL_VIRTUALIZER_PARAM_DEFINITION};
        for (int32_t code : codes) {
            const int16_t v = read_i16(fx, code);
            FUZZ_CHECK(v >= 0 && v <= 1000, "per-mille parameter in range");
        }
        effect_config_t c;
        FUZZ_CHECK(fx.get_config(&c) && supported(c), "GET_CONFIG answers a supported configuration");
    }
    FUZZ_CHECK(lib.release_effect(fx.h) == 0, "release");
    alloc_guard::disarm();
    FUZZ_CHECK(alloc_guard::live() == 0, "release left memory allocated");
    return 0;
}
