// Acts as the audio server does with an effect library: opens
// libquorl_effect.so with dlopen, finds the library-information record,
// checks its tag and version, reads the descriptor, creates the effect by
// its UUID, sends INIT and SET_CONFIG (float first, then 16-bit), ENABLE,
// processes a generated programme in calls of 240, 256, 960 and random
// frame counts while strength, mode and device change, then DISABLE until
// process reports "no data", and releases it. Every call's output is
// compared bit for bit with the streaming layer driven directly through
// the same sequence of settings.
//
// Usage: effect_host PATH_TO_LIBQUORL_EFFECT_SO
//        effect_host --measure CALLS PERIOD ENGINE FORMAT PATH_TO_LIBQUORL_EFFECT_SO [CHANGES]
//
// The second form only runs the effect as the audio server would at
// 48000 Hz: CALLS calls of PERIOD frames (the configured mixer period),
// ENGINE "headphone" or "speaker", FORMAT "s16" or "float"; CHANGES
// "steady" (the default) holds the controls, "moving" sets a new strength
// before every call, "switching" a new device every 20 calls. Run under an
// instruction counter with two values of CALLS, the difference of the
// counts over the difference of the frames is the effect's cost per frame
// (android/measure.sh).
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "effect_client.h"
#include "quorl_effect.h"
#include "quorl_effect_abi.h"
#include "quorl_stream.h"

namespace {

int g_failures = 0;

// FNV-1a digest of every output sample of the run below, the same on every
// target.
constexpr uint64_t kGoldenDigest = 0x2fc1f61ae1a18ab0ull;

void check(bool ok, const char* what) {
    if (!ok) {
        ++g_failures;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

bool same_uuid(const effect_uuid_t& a, const effect_uuid_t& b) {
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// The programme: two tones per side with a slow level swell, a little
// noise, and a loud passage that drives the limiter. Built from exact
// arithmetic only (oscillators by recurrence with literal coefficients, an
// integer noise generator), so that every target gets the same samples and
// the outputs' digest can be compared across targets.
struct Programme {
    std::vector<float> f32;
    std::vector<int16_t> s16;
};

struct Oscillator {
    double c;  // 2 cos(w), w = 2 pi f / 48000
    double prev;
    double cur;  // starts at sin(w)
    double step() {
        const double y = c * cur - prev;
        prev = cur;
        cur = y;
        return prev;
    }
};

Programme make_programme(size_t frames) {
    Programme p;
    p.f32.resize(2 * frames);
    p.s16.resize(2 * frames);
    Oscillator l1{1.9991707363874793, 0, 0.02879395236826347};   // 220 Hz
    Oscillator l2{1.8375824202977966, 0, 0.39474385638426723};   // 3100 Hz
    Oscillator r1{1.99813431805419, 0, 0.04318346620559032};     // 330 Hz
    Oscillator r2{1.9999160404111123, 0, 0.00916285035262572};   // 70 Hz
    Oscillator r3{1.9739646707339134, 0, 0.16082869667316294};   // 1234 Hz
    uint32_t noise = 12345u;
    for (size_t i = 0; i < frames; ++i) {
        const double tri = static_cast<double>(i % 96000) / 48000.0 - 1.0;  // -1..1
        const double swell = 0.5 + 0.45 * (tri < 0 ? -tri : tri);
        const double loud = (i >= 48000 && i < 67200) ? 3.0 : 1.0;
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.04;
        const double l = loud * swell * (0.30 * l1.step() + 0.12 * l2.step()) + n;
        const double r = loud * swell * (0.25 * r1.step() + 0.1 * r2.step() + 0.05 * r3.step()) - n;
        const double lc = l > 1 ? 1 : (l < -1 ? -1 : l);
        const double rc = r > 1 ? 1 : (r < -1 ? -1 : r);
        p.f32[2 * i] = static_cast<float>(lc);
        p.f32[2 * i + 1] = static_cast<float>(rc);
        p.s16[2 * i] = static_cast<int16_t>(lrint(lc * 32767));
        p.s16[2 * i + 1] = static_cast<int16_t>(lrint(rc * 32767));
    }
    return p;
}

// The streaming layer driven directly, through the calls the effect is
// meant to make for each command.
struct Direct {
    QuorlStream* stream = nullptr;
    int32_t engine = QUORL_STREAM_ENGINE_SPEAKER;
    int32_t enabled = 0;
    double space = QUORL_EFFECT_DEFAULT_STRENGTH / 1000.0;
    double bass = QUORL_EFFECT_DEFAULT_BASS / 1000.0;
    double definition = QUORL_EFFECT_DEFAULT_DEFINITION / 1000.0;

    void build(int32_t rate, int32_t block, int32_t latency_mode) {
        quorl_stream_destroy(stream);
        QuorlStreamConfig c;
        memset(&c, 0, sizeof(c));
        c.sample_rate = rate;
        c.channels = 2;
        c.engine = engine;
        c.block_frames = block;
        c.latency_mode = latency_mode;
        stream = quorl_stream_create(&c);
        quorl_stream_set_space(stream, space);
        quorl_stream_set_bass(stream, bass);
        quorl_stream_set_definition(stream, definition);
        quorl_stream_set_enabled(stream, enabled);
    }
    void set_engine(int32_t e) {
        if (e != engine) quorl_stream_set_engine(stream, e);
        engine = e;
    }
    void enable() {
        if (quorl_stream_is_idle(stream)) quorl_stream_reset(stream);
        enabled = 1;
        quorl_stream_set_enabled(stream, 1);
    }
    void disable() {
        enabled = 0;
        quorl_stream_set_enabled(stream, 0);
    }
    ~Direct() { quorl_stream_destroy(stream); }
};

// A setting changed while processing: before call `at`, on both sides.
enum Kind { kStrength, kBass, kDefinition, kDevice, kForce };
struct Event {
    size_t at;
    Kind kind;
    uint32_t value;
    int32_t engine;  // engine heard afterwards
};

const Event kEvents[] = {
    {6, kStrength, 800, QUORL_STREAM_ENGINE_HEADPHONE},
    {14, kDevice, AUDIO_DEVICE_OUT_SPEAKER, QUORL_STREAM_ENGINE_SPEAKER},
    {22, kForce, AUDIO_DEVICE_OUT_WIRED_HEADPHONE, QUORL_STREAM_ENGINE_HEADPHONE},
    {30, kBass, 900, QUORL_STREAM_ENGINE_HEADPHONE},
    {38, kDefinition, 150, QUORL_STREAM_ENGINE_HEADPHONE},
    {46, kForce, AUDIO_DEVICE_NONE, QUORL_STREAM_ENGINE_SPEAKER},
    {54, kDevice, AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, QUORL_STREAM_ENGINE_HEADPHONE},
    {62, kStrength, 0, QUORL_STREAM_ENGINE_HEADPHONE},
    {70, kDevice, AUDIO_DEVICE_OUT_HDMI, QUORL_STREAM_ENGINE_SPEAKER},
    {78, kForce, AUDIO_DEVICE_OUT_SPEAKER, QUORL_STREAM_ENGINE_SPEAKER},
    {86, kDevice, AUDIO_DEVICE_OUT_USB_HEADSET, QUORL_STREAM_ENGINE_SPEAKER},
    {94, kForce, AUDIO_DEVICE_NONE, QUORL_STREAM_ENGINE_HEADPHONE},
    {102, kStrength, 1000, QUORL_STREAM_ENGINE_HEADPHONE},
};

void apply(EffectClient& fx, Direct& direct, const Event& e) {
    int32_t r = 0;
    switch (e.kind) {
    case kStrength:
        r = fx.set_i16(VIRTUALIZER_PARAM_STRENGTH, static_cast<int16_t>(e.value));
        direct.space = e.value / 1000.0;
        quorl_stream_set_space(direct.stream, direct.space);
        break;
    case kBass:
        r = fx.set_i16(QUORL_VIRTUALIZER_PARAM_BASS, static_cast<int16_t>(e.value));
        direct.bass = e.value / 1000.0;
        quorl_stream_set_bass(direct.stream, direct.bass);
        break;
    case kDefinition:
        r = fx.set_i16(QUORL_VIRTUALIZER_PARAM_DEFINITION, static_cast<int16_t>(e.value));
        direct.definition = e.value / 1000.0;
        quorl_stream_set_definition(direct.stream, direct.definition);
        break;
    case kDevice:
        r = fx.set_device(e.value);
        break;
    case kForce:
        r = fx.set_u32(VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE, e.value);
        break;
    }
    check(r == 0, "setting accepted while processing");
    direct.set_engine(e.engine);
    int16_t strength = -1;
    check(fx.get_i16(VIRTUALIZER_PARAM_STRENGTH, &strength) == 0 &&
              strength == static_cast<int16_t>(lrint(direct.space * 1000)),
          "strength reads back as set");
    uint32_t mode = 0;
    check(fx.get_u32(VIRTUALIZER_PARAM_VIRTUALIZATION_MODE, &mode) == 0, "mode query");
    const uint32_t expected = e.engine == QUORL_STREAM_ENGINE_HEADPHONE
                                  ? AUDIO_DEVICE_OUT_WIRED_HEADPHONE
                                  : AUDIO_DEVICE_OUT_SPEAKER;
    check(mode == expected, "mode query names the engine's device class");
}

struct Figures {
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a of every output byte
    size_t calls = 0;
    size_t frames = 0;
    size_t compared_samples = 0;
    size_t mismatched_calls = 0;
};

// One call on both sides; the outputs must be identical.
template <typename T>
int32_t process_both(EffectClient& fx, Direct& direct, const T* in, size_t frames,
                     Figures& fig, bool accumulate = false, const T* bed = nullptr) {
    std::vector<T> out(2 * frames + 1);
    std::vector<T> want(2 * frames + 1);
    if (accumulate) memcpy(out.data(), bed, 2 * frames * sizeof(T));
    int32_t r = fx.process(const_cast<T*>(in), out.data(), frames);
    int32_t d = 0;
    if constexpr (sizeof(T) == 4) {
        d = quorl_stream_process_f32(direct.stream, reinterpret_cast<const float*>(in),
                                     reinterpret_cast<float*>(want.data()), static_cast<int32_t>(frames));
    } else {
        d = quorl_stream_process_s16(direct.stream, reinterpret_cast<const int16_t*>(in),
                                     reinterpret_cast<int16_t*>(want.data()), static_cast<int32_t>(frames));
    }
    check(d == static_cast<int32_t>(frames), "direct stream processed the call");
    if (accumulate) {
        for (size_t i = 0; i < 2 * frames; ++i) {
            if constexpr (sizeof(T) == 4) {
                want[i] = bed[i] + want[i];
            } else {
                const int32_t s = static_cast<int32_t>(bed[i]) + want[i];
                want[i] = static_cast<T>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
            }
        }
    }
    if (memcmp(out.data(), want.data(), 2 * frames * sizeof(T)) != 0) ++fig.mismatched_calls;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data());
    for (size_t i = 0; i < 2 * frames * sizeof(T); ++i) {
        fig.digest = (fig.digest ^ bytes[i]) * 0x100000001b3ull;
    }
    ++fig.calls;
    fig.frames += frames;
    fig.compared_samples += 2 * frames;
    return r;
}

audio_effect_library_t* open_library(const char* path, void** lib) {
    *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (*lib == nullptr) {
        fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return nullptr;
    }
    auto* info = static_cast<audio_effect_library_t*>(dlsym(*lib, AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR));
    if (info == nullptr) fprintf(stderr, "no %s in the library\n", AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR);
    return info;
}

int measure(int calls, int period, bool headphone, bool is_float, const char* path,
            const char* changes) {
    void* lib = nullptr;
    audio_effect_library_t* info = open_library(path, &lib);
    if (info == nullptr) return 1;
    const uint32_t rate = 48000;
    // The same programme whatever the number of calls, so that only the
    // processing differs between two runs.
    const Programme prog = make_programme(rate);
    const size_t frames = prog.f32.size() / 2;
    const effect_uuid_t ours = QUORL_EFFECT_UUID_INIT;
    EffectClient fx;
    if (info->create_effect(&ours, 1, 2, &fx.handle) != 0) return 1;
    const uint8_t format = is_float ? AUDIO_FORMAT_PCM_FLOAT : AUDIO_FORMAT_PCM_16_BIT;
    if (fx.simple(EFFECT_CMD_INIT) != 0 ||
        fx.set_config(rate, format, EFFECT_BUFFER_ACCESS_WRITE, static_cast<size_t>(period)) != 0 ||
        fx.set_device(headphone ? AUDIO_DEVICE_OUT_WIRED_HEADPHONE : AUDIO_DEVICE_OUT_SPEAKER) != 0 ||
        fx.simple(EFFECT_CMD_ENABLE) != 0) {
        return 1;
    }
    std::vector<float> out_f(2 * static_cast<size_t>(period));
    std::vector<int16_t> out_s(2 * static_cast<size_t>(period));
    size_t pos = 0;
    const bool moving = strcmp(changes, "moving") == 0;
    const bool switching = strcmp(changes, "switching") == 0;
    for (int i = 0; i < calls; ++i) {
        if (moving && fx.set_i16(VIRTUALIZER_PARAM_STRENGTH, static_cast<int16_t>(300 + (i % 2) * 400)) != 0) {
            return 1;
        }
        if (switching && i % 20 == 0) {
            const bool hp = (i / 20) % 2 == 0 ? !headphone : headphone;
            if (fx.set_device(hp ? AUDIO_DEVICE_OUT_WIRED_HEADPHONE : AUDIO_DEVICE_OUT_SPEAKER) != 0) return 1;
        }
        if (pos + static_cast<size_t>(period) > frames) pos = 0;
        const int32_t r = is_float ? fx.process(const_cast<float*>(&prog.f32[2 * pos]), out_f.data(), period)
                                   : fx.process(const_cast<int16_t*>(&prog.s16[2 * pos]), out_s.data(), period);
        if (r != 0) return 1;
        pos += static_cast<size_t>(period);
    }
    info->release_effect(fx.handle);
    dlclose(lib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 7 || argc == 8) && strcmp(argv[1], "--measure") == 0) {
        return measure(atoi(argv[2]), atoi(argv[3]), strcmp(argv[4], "headphone") == 0,
                       strcmp(argv[5], "float") == 0, argv[6], argc == 8 ? argv[7] : "steady");
    }
    if (argc != 2) {
        fprintf(stderr, "usage: %s PATH_TO_LIBQUORL_EFFECT_SO\n", argv[0]);
        return 2;
    }
    void* lib = nullptr;
    audio_effect_library_t* info = open_library(argv[1], &lib);
    if (info == nullptr) return 1;
    check(info->tag == AUDIO_EFFECT_LIBRARY_TAG, "library tag");
    check(EFFECT_API_VERSION_MAJOR(info->version) == EFFECT_API_VERSION_MAJOR(EFFECT_LIBRARY_API_VERSION),
          "library interface major version");
    check(info->name != nullptr && info->implementor != nullptr, "library name and implementor");
    check(info->create_effect && info->release_effect && info->get_descriptor, "library functions");

    const effect_uuid_t ours = QUORL_EFFECT_UUID_INIT;
    const effect_uuid_t virtualizer = QEFFECT_UUID_TYPE_VIRTUALIZER_INIT;
    effect_descriptor_t desc;
    memset(&desc, 0, sizeof(desc));
    check(info->get_descriptor(&ours, &desc) == 0, "descriptor by implementation UUID");
    check(same_uuid(desc.type, virtualizer), "descriptor type is the Virtualizer");
    check(same_uuid(desc.uuid, ours), "descriptor UUID is ours");
    check(EFFECT_API_VERSION_MAJOR(desc.apiVersion) == 2, "control interface version 2");
    check((desc.flags & EFFECT_FLAG_TYPE_MASK) == EFFECT_FLAG_TYPE_INSERT, "insert effect");
    check((desc.flags & EFFECT_FLAG_DEVICE_MASK) == EFFECT_FLAG_DEVICE_IND, "told the device");
    check(desc.cpuLoad > 0 && desc.memoryUsage > 0, "descriptor figures filled");
    check(info->get_descriptor(&virtualizer, &desc) == QEFFECT_ENOENT, "type UUID is no implementation");

    EffectClient fx;
    check(info->create_effect(&ours, 1, 2, &fx.handle) == 0 && fx.handle != nullptr, "create by UUID");
    if (fx.handle == nullptr) return 1;
    effect_descriptor_t own;
    check((*fx.handle)->get_descriptor(fx.handle, &own) == 0 && memcmp(&own, &desc, sizeof(own)) == 0,
          "the effect's descriptor is the library's");
    check(fx.simple(EFFECT_CMD_INIT) == 0, "INIT");

    const uint32_t rate = 48000;
    const Programme prog = make_programme(8 * rate);
    Direct direct;
    direct.build(rate, QUORL_EFFECT_FALLBACK_BLOCK, QUORL_STREAM_LATENCY_BLOCK);

    // Float first, as a float mixer configures it, without a frame count:
    // the effect works in its internal blocks and may take any count.
    check(fx.set_config(rate, AUDIO_FORMAT_PCM_FLOAT) == 0, "SET_CONFIG float");
    check(fx.set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE) == 0, "SET_DEVICE headphones");
    direct.set_engine(QUORL_STREAM_ENGINE_HEADPHONE);
    check(fx.simple(EFFECT_CMD_ENABLE) == 0, "ENABLE");
    direct.enable();

    // Calls: 240s, 256s, 960s, then random counts (some empty).
    std::vector<size_t> calls;
    for (int i = 0; i < 30; ++i) calls.push_back(240);
    for (int i = 0; i < 30; ++i) calls.push_back(256);
    for (int i = 0; i < 20; ++i) calls.push_back(960);
    uint32_t seed = 2024u;
    for (int i = 0; i < 60; ++i) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = (seed >> 8) % 2500;
        calls.push_back(i % 17 == 5 ? 0 : n);
    }
    Figures fig;
    size_t pos = 0;
    size_t next_event = 0;
    const size_t s16_from = calls.size() / 2;  // second half in 16-bit
    for (size_t k = 0; k < calls.size(); ++k) {
        while (next_event < sizeof(kEvents) / sizeof(kEvents[0]) && kEvents[next_event].at == k) {
            apply(fx, direct, kEvents[next_event++]);
        }
        if (k == s16_from) {
            check(fx.set_config(rate, AUDIO_FORMAT_PCM_16_BIT) == 0, "SET_CONFIG 16-bit");
        }
        const size_t n = calls[k];
        if (pos + n > prog.f32.size() / 2) break;
        int32_t r = 0;
        if (k < s16_from) {
            r = process_both(fx, direct, &prog.f32[2 * pos], n, fig);
        } else {
            r = process_both(fx, direct, &prog.s16[2 * pos], n, fig);
        }
        check(r == 0, "process while enabled returns 0");
        pos += n;
    }
    check(next_event == sizeof(kEvents) / sizeof(kEvents[0]), "every setting applied");

    // DISABLE: the effect fades out and keeps processing until its tail
    // has left it, then reports "no data".
    check(fx.simple(EFFECT_CMD_DISABLE) == 0, "DISABLE");
    direct.disable();
    size_t tail_frames = 0;
    int32_t r = 0;
    while (r == 0 && tail_frames < 10 * rate) {
        r = process_both(fx, direct, &prog.s16[2 * (pos % (6 * rate))], 256, fig);
        pos += 256;
        tail_frames += 256;
    }
    check(r == QEFFECT_ENODATA, "process reports no data after DISABLE");
    check(quorl_stream_is_idle(direct.stream) == 1, "the direct stream is idle then too");
    uint32_t mode = 1;
    check(fx.get_u32(VIRTUALIZER_PARAM_VIRTUALIZATION_MODE, &mode) == 0 && mode == AUDIO_DEVICE_NONE,
          "no virtualization while off");

    // ENABLE again after the host stopped calling.
    check(fx.simple(EFFECT_CMD_ENABLE) == 0, "ENABLE again");
    direct.enable();
    for (int i = 0; i < 40; ++i) {
        check(process_both(fx, direct, &prog.s16[2 * (i * 960)], 960, fig) == 0, "process after re-ENABLE");
    }

    // The audio server's own configuration: its mixer period as the frame
    // count, here 240 frames at 44100 Hz, and calls of exactly that size:
    // no delay.
    const uint32_t rate2 = 44100;
    const Programme prog2 = make_programme(4 * rate2);
    check(fx.set_config(rate2, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE, 240) == 0,
          "SET_CONFIG with the mixer period");
    direct.build(rate2, 240, QUORL_STREAM_LATENCY_ZERO);
    int32_t latency = -1;
    const int32_t latency_code = QUORL_VIRTUALIZER_PARAM_LATENCY_FRAMES;
    check(fx.get_param(&latency_code, 1, &latency, sizeof(latency)) == 0 && latency == 0,
          "no delay with the configured period");
    size_t p2 = 0;
    for (int i = 0; i < 300; ++i, p2 += 240) {
        if (i == 100) {
            check(fx.set_device(AUDIO_DEVICE_OUT_SPEAKER) == 0, "SET_DEVICE speaker");
            direct.set_engine(QUORL_STREAM_ENGINE_SPEAKER);
        }
        check(process_both(fx, direct, &prog2.f32[2 * p2], 240, fig) == 0, "process at the period");
    }
    check(quorl_stream_late_frames(direct.stream) == 0, "no late frames at the period");

    // Accumulate into the output, 16-bit, with saturation.
    effect_config_t acc = EffectClient::config(rate2, AUDIO_FORMAT_PCM_16_BIT,
                                               EFFECT_BUFFER_ACCESS_ACCUMULATE, 240);
    check(fx.set_config(acc) == 0, "SET_CONFIG accumulate");
    std::vector<int16_t> bed(2 * 240);
    for (size_t i = 0; i < bed.size(); ++i) bed[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * 30000);
    for (int i = 0; i < 100; ++i, p2 += 240) {
        check(process_both(fx, direct, &prog2.s16[2 * p2], 240, fig, true, bed.data()) == 0,
              "process accumulating");
    }

    check(info->release_effect(fx.handle) == 0, "release");
    check(info->release_effect(nullptr) == QEFFECT_EINVAL, "release of null refused");
    check(fig.mismatched_calls == 0, "every call's output equals the stream layer's");
    // The same bits on every target (x86-64, ARMv7 NEON, AArch64).
    check(fig.digest == kGoldenDigest, "the outputs' digest is the committed one");
    dlclose(lib);

    printf("effect_host: %zu process calls, %zu frames, %zu samples compared bit for bit, "
           "%zu mismatched calls; tail after DISABLE %zu frames (%.1f ms at %u Hz); "
           "digest %016llx; %d failures\n",
           fig.calls, fig.frames, fig.compared_samples, fig.mismatched_calls, tail_frames,
           1000.0 * tail_frames / rate, rate, static_cast<unsigned long long>(fig.digest), g_failures);
    return g_failures == 0 ? 0 : 1;
}
