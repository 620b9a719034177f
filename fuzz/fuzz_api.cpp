// Fuzzes the public entry points as a careless host would call them: any
// sample rate, channel count, frame length and mode; then a sequence of
// blocks of any count (short, odd, oversized, zero, negative) and of control
// changes with any double.
//
// Input layout (see make_corpus.py): a 20-byte header
//   u8 mode_sel, i32 mode_raw (bit 0: pass a wild `previous`), u8 rate_sel, i32 rate_raw,
//   u8 channels_sel, i32 channels_raw, u8 frames_sel, i32 frames_raw
// then operations, each starting with an op byte:
//   op % 8 in 0..3  block:  u8 count_sel, u16 count_raw, u8 flags [, PCM]
//   op % 8 == 4/5/6 set_space / set_bass / set_defintion: u8 sel, f64 raw
//   op % 8 == 7     set all three controls to in-range values: 3 x u16
//
// Invariants:
//   - process_init returns null exactly when frame_length < 1 or an
//     allocation failed (the guard refuses any single request above 8 MB,
//     which is what a huge frame length or rate asks for), or at a rate so
//     high that a delay line's length cannot be represented; an inactive
//     stream always gets a context. Nothing stays allocated after
//     process_exit, nor after a failed process_init.
//   - Buffers are exactly max(count, 0) samples, so AddressSanitizer catches
//     any access outside them; input == output is exercised too.
//   - Inactive streams copy exactly count samples through.
//   - After every block of an active stream: the whole work buffer is finite,
//     the graph's output planes W0/W1 lie within +-32768, every filter state,
//     the limiter's two smoothers and the harmonic envelope are finite (a
//     non-finite recursive state never recovers, so this is what "one bad
//     call silences the stream for good" looks like), and the last frames
//     written are to_pcm of W0/W1.
//   - A setter given a non-finite value changes nothing; after any setter the
//     gains are finite and the definition shelf exists with finite
//     coefficients.
//   - At the end, every delay line and allpass memory in use is finite.
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "headphone/headphone_engine.h"
#include "kernels/pcm_block.h"
#include "quorl_surround.h"
#include "speaker/speaker_engine.h"
#include "support/alloc_guard.h"
#include "support/fuzz_input.h"
#include "support/handle_view.h"

namespace {

using fuzz::Input;

constexpr size_t kAllocationCap = size_t{8} << 20;
constexpr int64_t kMaxCount = 1 << 16;  // samples per call actually handed over
constexpr int64_t kMaxSubBlocks = 64;   // graph runs per call
constexpr int kMaxOps = 64;
constexpr int64_t kFrameBudget = 1 << 16;  // graph frames per input, to keep inputs fast
// Below this rate every delay line of an active stream has a representable
// length, so construction can fail only by running out of memory.
constexpr int32_t kMaxSizableRate = 10000000;

int32_t pick_mode(uint8_t sel, int32_t raw) {
    static const int32_t kModes[] = {
        QUORL_MODE_HEADPHONE, QUORL_MODE_SPEAKER, 2, -1, 7, INT32_MIN, INT32_MAX};
    if (sel < 240) return sel % 2 ? QUORL_MODE_HEADPHONE : QUORL_MODE_SPEAKER;
    if (sel < 254) return kModes[sel % 7];
    return raw;
}

int32_t pick_rate(uint8_t sel, int32_t raw) {
    static const int32_t kRates[] = {48000,  44100,  32000,  96000,     192000,    88200,
                                     64000,  0,      -1,     INT32_MIN, INT32_MAX, 31999,
                                     44099,  47999,  63999,  88199,     95999,     176399,
                                     176400, 191999, 384000, 8000,      22050,     16000};
    constexpr int kN = sizeof kRates / sizeof kRates[0];
    const uint32_t u = static_cast<uint32_t>(raw);
    if (sel < 200) return kRates[sel % kN];
    if (sel < 235) return 32000 + static_cast<int32_t>(u % 400000);
    if (sel < 250) return 32000 + static_cast<int32_t>(u % 4000000);
    return raw;
}

int32_t pick_channels(uint8_t sel, int32_t raw) {
    static const int32_t kChannels[] = {1, 0, -1, 6, 3, INT32_MIN, INT32_MAX};
    if (sel < 224) return 2;
    if (sel < 254) return kChannels[sel % 7];
    return raw;
}

int32_t pick_frames(uint8_t sel, int32_t raw) {
    // Sizes at which frame_length x 88 or x 72 bytes stops fitting 32 bits.
    const int32_t edges[] = {0,       -1,      INT32_MIN, INT32_MAX, INT32_MAX / 22,
                             1 << 24, 1 << 28, 48806447,  59652324,  raw};
    const uint32_t u = static_cast<uint32_t>(raw);
    if (sel < 150) return 1 + static_cast<int32_t>(u % 256);
    if (sel < 215) return 1 + static_cast<int32_t>(u % 2048);
    if (sel < 228) return 1 + static_cast<int32_t>(u % 65536);
    return edges[sel % 10];
}

double pick_value(uint8_t sel, double raw) {
    // clang-format off
    static const double kSpecial[] = {
        NAN, -NAN, INFINITY, -INFINITY, 1.7976931348623157e308, -1.7976931348623157e308,
        2.2250738585072014e-308, 4.9406564584124654e-324, -4.9406564584124654e-324, 0.0, -0.0,
        0.5, 1.0, 2.0, -1.0, 10.0, 30.0, 38.5, 60.0, 62.0, 65.0, 70.0, 77.0, 77.9, 78.0, 96.3,
        100.0, 1e6, 1e300, -1e300, 0.52, 0.53, 0.525, -100.0, 1e-300};
    // clang-format on
    constexpr int kN = sizeof kSpecial / sizeof kSpecial[0];
    uint64_t bits;
    memcpy(&bits, &raw, sizeof bits);
    if (sel < 64) return raw;  // any bit pattern at all
    if (sel < 128) return kSpecial[sel % kN];
    if (sel < 250) return static_cast<double>(bits & 0xFFFF) / 65535.0 * 1.2 - 0.1;
    return static_cast<double>(bits % 400001) / 1000.0 - 200.0;
}

int64_t pick_count(uint8_t sel, uint16_t raw, int64_t frames) {
    const int64_t block = 2 * frames;
    int64_t count;
    switch (sel % 12) {
        case 0:
        case 1:
        case 2:
            count = block;
            break;
        case 3:
            count = block - 2 * (raw % frames);
            break;  // whole frames short
        case 4:
            count = block - 1;
            break;  // odd
        case 5:
            count = 1 + raw % block;
            break;  // any short count
        case 6:
            count = block + 1;
            break;  // one over
        case 7:
            count = block * (1 + raw % 4) + raw % 2;
            break;  // several blocks
        case 8:
            count = 0;
            break;
        case 9:
            count = -1 - raw;
            break;
        case 10:
            count = INT32_MIN;
            break;
        default:
            count = raw % (4 * block + 9);
            break;
    }
    if (count > kMaxCount) count = kMaxCount - (sel & 1);
    if (count > kMaxSubBlocks * block) count = kMaxSubBlocks * block - (sel & 1);
    return count;
}

void fill_pcm(int16_t* pcm, int64_t n, uint8_t flags, Input& in, fuzz::Rng& rng) {
    const int kind = (flags >> 1) & 7;
    if (kind == 0) {  // spelled out by the input, zeros past its end
        memset(pcm, 0, static_cast<size_t>(n) * sizeof(int16_t));
        in.take(pcm, static_cast<size_t>(n) * sizeof(int16_t));
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        int32_t v;
        switch (kind) {
            case 1:
                v = 0;
                break;
            case 2:
                v = ((i / 64) & 1) ? 32767 : -32768;
                break;  // full-scale square
            case 3:
                v = (i & 1) ? -32768 : 32767;
                break;  // alternating extremes
            case 4:
                v = static_cast<int16_t>(rng.next());
                break;  // full-scale noise
            case 5:
                v = static_cast<int32_t>(20000.0 * sin(0.013 * static_cast<double>(i / 2))) +
                    ((i & 1) ? 4000 : -4000);
                break;  // bass with side
            case 6:
                v = (i % 4096 < 8) ? 32767 : 0;
                break;  // clicks
            default:
                v = static_cast<int16_t>(rng.next() >> 4) / 16;
                break;
        }
        pcm[i] = static_cast<int16_t>(v);
    }
}

bool finite_range(const float* p, int64_t n, float bound) {
    for (int64_t i = 0; i < n; ++i)
        if (!(fabsf(p[i]) <= bound)) return false;  // false for NaN too
    return true;
}

bool filter_finite(const IirFilter* f) {
    if (!f) return true;
    for (int k = 0; k < 2 * f->order; ++k) {
        if (f->state && !isfinite(f->state[k])) return false;
        if (f->state_double && !isfinite(f->state_double[k])) return false;
    }
    return true;
}

bool coefficients_finite(const IirFilter* f) {
    for (int k = 0; k <= f->order; ++k)
        if (!isfinite(f->a[k]) || !isfinite(f->b[k])) return false;
    return true;
}

bool delay_finite(const DelayLine* d) {
    return !d || finite_range(d->buffer, 2 * static_cast<int64_t>(d->length), INFINITY);
}

bool allpass_finite(const AllpassFilter* a) {
    return !a || finite_range(a->buffer, 2 * static_cast<int64_t>(a->length), INFINITY);
}

// What the checks need to know about either engine.
struct EngineTraits {
    static int work_blocks(const HeadphoneEngine*) { return HEADP_WORK_BLOCKS; }
    static int work_blocks(const SpeakerEngine*) { return SPK_WORK_BLOCKS; }

    template <typename Engine>
    static std::vector<const IirFilter*> filters(const Engine* e) {
        const auto list = sur::engine_filters(e);
        return std::vector<const IirFilter*>(list.begin(), list.end());
    }
    static bool memories_finite(const HeadphoneEngine* e) {
        for (int i = 0; i < HEADP_REFLECTIONS; ++i)
            if (!delay_finite(e->reflection_delay[i]) || !delay_finite(e->interaural_delay[i]) ||
                !allpass_finite(e->reflection_allpass[i]))
                return false;
        return delay_finite(e->crossfeed_delay);
    }
    static bool memories_finite(const SpeakerEngine* e) {
        return delay_finite(e->crossfeed_delay) && delay_finite(e->comb_delay);
    }
    static float definition_scale(const HeadphoneEngine*) { return 8.0f; }
    static float definition_scale(const SpeakerEngine*) { return 5.0f; }
};

template <typename Engine>
void check_after_block(const Engine* e) {
    const int64_t n = e->frame_length;
    FUZZ_CHECK(finite_range(e->work, n * EngineTraits::work_blocks(e), INFINITY),
               "work buffer holds a NaN or an infinity after a block");
    FUZZ_CHECK(finite_range(e->work, 2 * n, 32768.0f), "graph output W0/W1 outside +-32768");
    for (const IirFilter* f : EngineTraits::filters(e))
        FUZZ_CHECK(filter_finite(f), "a filter state is not finite");
    FUZZ_CHECK(isfinite(e->limiter->release_state) && isfinite(e->limiter->attack_state),
               "limiter state is not finite");
    FUZZ_CHECK(isfinite(e->harmonics->envelope), "harmonic envelope is not finite");
}

template <typename Engine>
void check_output(const Engine* e, const int16_t* out, int64_t count) {
    const int64_t block = 2 * static_cast<int64_t>(e->frame_length);
    const int64_t start = ((count - 1) / block) * block;
    const int64_t samples = count - start;
    const float* w0 = e->work;
    const float* w1 = e->work + e->frame_length;
    // A block whose output was not finite makes the engine clear every
    // state, work buffer included: nothing is left to compare the output
    // with (the recovery itself is checked by the next blocks' invariants).
    bool cleared = true;
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(e->frame_length) && cleared; ++i)
        cleared = e->work[i] == 0.0f;
    if (cleared) return;
    for (int64_t i = 0; 2 * i < samples; ++i) {
        FUZZ_CHECK(out[start + 2 * i] == sur::to_pcm(w0[i]), "left output is not to_pcm(W0)");
        if (2 * i + 1 < samples)
            FUZZ_CHECK(out[start + 2 * i + 1] == sur::to_pcm(w1[i]),
                       "right output is not to_pcm(W1)");
    }
}

template <typename Engine>
struct SetterSnapshot {
    float space, bass, definition_db;
    const IirFilter* shelf;
    explicit SetterSnapshot(const Engine* e)
        : space(e->space_gain),
          bass(e->bass_gain),
          definition_db(e->definition_db),
          shelf(e->definition_shelf) {}
};

template <typename Engine>
void check_setter(const Engine* e, const SetterSnapshot<Engine>& before, int which, double value,
                  bool active) {
    FUZZ_CHECK(isfinite(e->space_gain) && isfinite(e->bass_gain), "a control gain is not finite");
    if (!isfinite(value)) {
        FUZZ_CHECK(e->space_gain == before.space && e->bass_gain == before.bass &&
                       e->definition_db == before.definition_db &&
                       e->definition_shelf == before.shelf,
                   "a non-finite control value changed the engine");
    }
    if (which != 6) {
        FUZZ_CHECK(e->definition_shelf == before.shelf && e->definition_db == before.definition_db,
                   "space or bass touched the definition shelf");
        return;
    }
    if (e->definition_shelf != before.shelf) {
        FUZZ_CHECK(e->definition_shelf != nullptr, "definition shelf vanished");
        FUZZ_CHECK(coefficients_finite(e->definition_shelf),
                   "redesigned definition shelf has non-finite coefficients");
        FUZZ_CHECK(
            e->definition_db == static_cast<float>(value * EngineTraits::definition_scale(e)),
            "definition_db is not the redesign's target");
    } else {
        FUZZ_CHECK(e->definition_db == before.definition_db,
                   "definition_db moved without a redesign");
    }
    if (active) FUZZ_CHECK(e->definition_shelf != nullptr, "active engine lost its shelf");
}

template <typename Engine>
void run_ops(EffectHandle* h, Engine* e, Input& in) {
    const bool active = sur::stream_is_active(e->sample_rate, e->channels);
    const int64_t frames = e->frame_length;
    fuzz::Rng rng(static_cast<uint64_t>(in.left()) * 977 + static_cast<uint64_t>(frames));
    int64_t budget = kFrameBudget;
    for (int op_index = 0; op_index < kMaxOps && budget > 0 && !in.empty(); ++op_index) {
        const uint8_t op = in.u8() % 8;
        if (op < 4) {
            const uint8_t count_sel = in.u8();
            const uint16_t count_raw = in.u16();
            const uint8_t flags = in.u8();
            const int64_t count = pick_count(count_sel, count_raw, frames);
            if (active) budget -= count > 2 * frames ? (count + 2 * frames - 1) / 2 : frames;
            const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
            // Exactly n samples each, so any access beyond count is caught.
            int16_t* input = static_cast<int16_t*>(malloc(n * sizeof(int16_t)));
            const bool in_place = flags & 1;
            int16_t* output = in_place ? input : static_cast<int16_t*>(malloc(n * sizeof(int16_t)));
            FUZZ_CHECK(input && output, "harness out of memory");
            fill_pcm(input, static_cast<int64_t>(n), flags, in, rng);
            std::vector<int16_t> copy(input, input + n);
            if (!in_place) memset(output, 0x5A, n * sizeof(int16_t));
            {
                ArmedAllocations guard(0, kAllocationCap);
                surround_pro_in_out(h, input, output, static_cast<int32_t>(count));
                FUZZ_CHECK(alloc_guard::calls() == 0, "a block allocated memory");
            }
            if (!active) {
                FUZZ_CHECK(n == 0 || memcmp(output, copy.data(), n * sizeof(int16_t)) == 0,
                           "inactive stream did not copy its input through");
            } else {
                check_after_block(e);
                if (count > 0) check_output(e, output, count);
            }
            if (!in_place) free(output);
            free(input);
        } else if (op < 7) {
            const uint8_t sel = in.u8();
            const double value = pick_value(sel, in.f64());
            const SetterSnapshot<Engine> before(e);
            {
                ArmedAllocations guard(0, kAllocationCap);
                if (op == 4) set_space(h, value);
                if (op == 5) set_bass(h, value);
                if (op == 6) set_defintion(h, value);
            }
            check_setter(e, before, op, value, active);
        } else {
            const double space = in.u16() / 65535.0, bass = in.u16() / 65535.0,
                         definition = in.u16() / 65535.0;
            ArmedAllocations guard(0, kAllocationCap);
            set_space(h, space);
            set_bass(h, bass);
            set_defintion(h, definition);
        }
    }
    if (active)
        FUZZ_CHECK(EngineTraits::memories_finite(e), "a delay or allpass memory is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t mode_sel = in.u8();
    const int32_t mode_raw = in.i32();
    const int32_t mode = pick_mode(mode_sel, mode_raw);
    // `previous` is ignored: a stale or wild pointer must never be followed.
    void* const previous =
        (mode_raw & 1) ? reinterpret_cast<void*>(uintptr_t{0xDEADBEEF}) : nullptr;
    const uint8_t rate_sel = in.u8();
    const int32_t rate = pick_rate(rate_sel, in.i32());
    const uint8_t channels_sel = in.u8();
    const int32_t channels = pick_channels(channels_sel, in.i32());
    const uint8_t frames_sel = in.u8();
    const int32_t frames = pick_frames(frames_sel, in.i32());

    FUZZ_CHECK(alloc_guard::live() == 0, "blocks left over from an earlier input");
    EffectHandle* h;
    {
        ArmedAllocations guard(0, kAllocationCap);
        process_exit(nullptr);  // accepted, does nothing
        h = process_init(previous, rate, channels, frames, mode);
    }
    const bool refused = alloc_guard::refused();
    if (!h) {
        // Above ~50 MHz the headphone engine's interaural delays (built as
        // N "milliseconds" of N samples) no longer fit a 32-bit length.
        FUZZ_CHECK(frames < 1 || refused || rate > kMaxSizableRate,
                   "process_init returned null without a reason");
        FUZZ_CHECK(alloc_guard::live() == 0, "a failed process_init left memory allocated");
        return 0;
    }
    FUZZ_CHECK(frames >= 1, "process_init accepted a frame length below 1");
    FUZZ_CHECK(!refused, "process_init succeeded although an allocation failed");

    const HandleView* view = view_of(h);
    FUZZ_CHECK(view->mode == mode, "handle layout no longer starts with mode, context");
    if (mode == QUORL_MODE_HEADPHONE) {
        HeadphoneEngine* e = static_cast<HeadphoneEngine*>(view->context);
        FUZZ_CHECK(e->sample_rate == rate && e->channels == channels && e->frame_length == frames,
                   "headphone context does not hold the stream parameters");
        run_ops(h, e, in);
    } else {
        SpeakerEngine* e = static_cast<SpeakerEngine*>(view->context);
        FUZZ_CHECK(e->sample_rate == rate && e->channels == channels && e->frame_length == frames,
                   "speaker context does not hold the stream parameters");
        run_ops(h, e, in);
    }
    {
        ArmedAllocations guard(0, kAllocationCap);
        process_exit(h);
    }
    FUZZ_CHECK(alloc_guard::live() == 0, "process_exit left memory allocated");
    return 0;
}
