// Fuzzes the streaming layer as a host would drive it: a stream of any
// rate, channel count, engine, internal block and latency mode; then calls
// of any size (0 included) in 16-bit or float, in place or not, between
// control changes, engine switches, bypass on and off, input gain changes
// and resets.
//
// Input layout (see make_corpus.py): an 8-byte header
//   u8 rate_sel, u16 rate_raw, u8 channels_sel, u8 engine, u16 block_sel, u8 latency_mode
// then operations, each starting with an op byte:
//   op % 8 in 0..2  call: u16 frames_raw, u8 flags (bit 0 float, bit 1 in place,
//                   bit 2 wild float values), u8 signal seed
//   op % 8 == 3/4/5 set_space / set_bass / set_definition: u16 value (or NaN)
//   op % 8 == 6     set_engine: u8
//   op % 8 == 7     u8 sub: 0..3 set_enabled(sub & 1), 4..5 set_input_gain_db(u8),
//                   6 reset, 7 set_enabled(2) (refused)
//
// Invariants:
//   - create gives null only for a bad configuration; the reported latency,
//     block size and pass-through flag never change; nothing stays
//     allocated after destroy.
//   - Nothing is allocated by any call after create.
//   - Every call returns its frame count; buffers are exactly frames x
//     channels samples, so AddressSanitizer catches any access outside them.
//   - Pass-through streams copy their input unchanged, float bits included.
//   - Float output is finite and within +-8.0; within +-1.0 while the
//     stream was always on (and no frame of the call went out dry, late).
//   - Exactness: while every control stayed as set before the first frame,
//     the engine never switched, the stream was never off, no input gain was
//     set, nothing was reset and only 16-bit calls were made, the output is
//     the library's block entry run on whole internal blocks of the same
//     input (with the same setters before its first block), delayed by the
//     latency, bit for bit (in the zero-latency mode: when no frame was
//     late).
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "quorl_stream.h"
#include "quorl_surround.h"
#include "support/alloc_guard.h"
#include "support/fuzz_input.h"

namespace {

constexpr size_t kCap = 64u << 20;  // the guard's cap on one request
constexpr int64_t kRecord = 40000;  // frames kept for the exactness check

int32_t pick_rate(uint8_t sel, uint16_t raw) {
    static const int32_t kRates[] = {22050, 32000, 44100, 48000, 96000, 192000, 31999, 8000};
    if (sel % 9 == 8) return 1 + raw * 3;  // up to 196606 Hz
    return kRates[sel % 9 % 8];
}

int32_t pick_channels(uint8_t sel) {
    static const int32_t kChannels[] = {2, 2, 2, 1, 6, 0, 3, 2};
    return kChannels[sel % 8];
}

int32_t pick_block(uint16_t sel) {
    switch (sel % 4) {
        case 0:
            return 0;  // the default
        case 1:
            return 16 + sel / 4 % 64;
        case 2:
            return 16 + sel / 4 % 1500;
        default:
            return sel % 16 == 3 ? 8193 : 15 - sel / 64 % 20;  // out of range
    }
}

// The setter calls made before the first frame, replayed on the library.
struct PreStart {
    int count;
    int kind[32];  // 0 space, 1 bass, 2 definition
    double value[32];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t rate_sel = in.u8();
    const uint16_t rate_raw = in.u16();
    QuorlStreamConfig config{};
    config.sample_rate = pick_rate(rate_sel, rate_raw);
    config.channels = pick_channels(in.u8());
    config.engine = static_cast<int8_t>(in.u8());
    config.block_frames = pick_block(in.u16());
    const uint8_t latency_sel = in.u8();
    config.latency_mode = latency_sel % 3 == 2 ? 7 : latency_sel % 2;
    const bool valid =
        config.sample_rate >= 1 && config.channels >= 1 &&
        (config.block_frames == 0 || (config.block_frames >= 16 && config.block_frames <= 8192)) &&
        (config.latency_mode == 0 || config.latency_mode == 1);

    alloc_guard::reset();
    QuorlStream* s;
    {
        ArmedAllocations armed(0, kCap);
        s = quorl_stream_create(&config);
    }
    FUZZ_CHECK((s != nullptr) == valid, "create gives null exactly for a bad configuration");
    if (!s) {
        FUZZ_CHECK(alloc_guard::live() == 0, "a refused create leaves nothing allocated");
        return 0;
    }
    const int32_t latency = quorl_stream_latency(s);
    const int32_t block = quorl_stream_block_frames(s);
    const int32_t pass = quorl_stream_is_passthrough(s);
    const int32_t ch = config.channels;
    FUZZ_CHECK(pass == (config.sample_rate < 32000 || ch != 2), "pass-through flag");

    bool started = false, pristine = true, always_on = true, saw_late = false;
    PreStart pre{};
    std::vector<int16_t> rec_in, rec_out;
    std::vector<int16_t> pcm_in, pcm_out;
    std::vector<float> f_in, f_out;
    {
        ArmedAllocations armed(0, kCap);
        while (!in.empty()) {
            const uint8_t op = in.u8();
            switch (op % 8) {
                case 0:
                case 1:
                case 2: {
                    const int32_t frames = in.u16() % 3000;
                    const uint8_t flags = in.u8();
                    fuzz::Rng rng(in.u8());
                    const size_t n = static_cast<size_t>(frames) * ch;
                    const bool use_float = flags & 1, in_place = flags & 2;
                    FUZZ_CHECK(alloc_guard::calls() == 0, "nothing allocated after create");
                    alloc_guard::disarm();  // the harness's own buffers
                    pcm_in.resize(n);
                    pcm_out.resize(n);
                    f_in.resize(n);
                    f_out.resize(n);
                    alloc_guard::arm(0, kCap);
                    for (size_t i = 0; i < n; ++i) {
                        const uint32_t r = rng.next();
                        pcm_in[i] = static_cast<int16_t>(r >> 8);
                        float v = static_cast<float>(static_cast<int32_t>(r)) / 2147483648.0f;
                        if ((flags & 4) && r % 17 == 0) {
                            const float wild[] = {NAN, INFINITY, -INFINITY, 1e30f, -3.0f, 9.0f};
                            v = wild[r / 17 % 6];
                        }
                        f_in[i] = v;
                    }
                    int32_t got;
                    if (use_float) {
                        if (in_place) f_out = f_in;
                        const int64_t late_before = quorl_stream_late_frames(s);
                        got = quorl_stream_process_f32(s, in_place ? f_out.data() : f_in.data(),
                                                       f_out.data(), frames);
                        const bool any_late = quorl_stream_late_frames(s) != late_before;
                        for (size_t i = 0; i < n; ++i) {
                            if (pass) {
                                FUZZ_CHECK(memcmp(&f_out[i], &f_in[i], sizeof(float)) == 0,
                                           "pass-through copies float bits");
                                continue;
                            }
                            FUZZ_CHECK(isfinite(f_out[i]) && fabsf(f_out[i]) <= 8.0f,
                                       "float output finite and within +-8");
                            FUZZ_CHECK(!always_on || any_late || fabsf(f_out[i]) <= 1.0f,
                                       "engine output within +-1");
                        }
                        pristine = false;
                    } else {
                        if (in_place) pcm_out = pcm_in;
                        got = quorl_stream_process_s16(s, in_place ? pcm_out.data() : pcm_in.data(),
                                                       pcm_out.data(), frames);
                        if (pass)
                            FUZZ_CHECK(pcm_out == pcm_in, "pass-through copies 16-bit samples");
                        if (pristine && !pass &&
                            static_cast<int64_t>(rec_in.size()) + 2 * frames <= 2 * kRecord) {
                            FUZZ_CHECK(alloc_guard::calls() == 0, "nothing allocated after create");
                            alloc_guard::disarm();
                            rec_in.insert(rec_in.end(), pcm_in.begin(), pcm_in.end());
                            rec_out.insert(rec_out.end(), pcm_out.begin(), pcm_out.end());
                            alloc_guard::arm(0, kCap);
                        } else {
                            pristine = false;
                        }
                    }
                    FUZZ_CHECK(got == frames, "process returns its frame count");
                    if (pristine && quorl_stream_late_frames(s) > 0) saw_late = true;
                    if (frames > 0) started = true;
                    break;
                }
                case 3:
                case 4:
                case 5: {
                    const uint16_t raw = in.u16();
                    const double v = raw == 0xFFFF ? NAN : raw / 40000.0 - 0.2;
                    int32_t rc;
                    if (op % 8 == 3)
                        rc = quorl_stream_set_space(s, v);
                    else if (op % 8 == 4)
                        rc = quorl_stream_set_bass(s, v);
                    else
                        rc = quorl_stream_set_definition(s, v);
                    FUZZ_CHECK(rc == (isfinite(v) ? QUORL_STREAM_OK : QUORL_STREAM_EINVAL),
                               "setter result");
                    if (started && isfinite(v)) pristine = false;
                    if (!started && isfinite(v)) {
                        if (pre.count < 32) {
                            pre.kind[pre.count] = op % 8 - 3;
                            pre.value[pre.count++] = v;
                        } else {
                            pristine = false;
                        }
                    }
                    break;
                }
                case 6:
                    FUZZ_CHECK(
                        quorl_stream_set_engine(s, static_cast<int8_t>(in.u8())) == QUORL_STREAM_OK,
                        "set_engine accepts any engine number");
                    pristine = false;
                    break;
                default: {
                    const uint8_t sub = in.u8() % 8;
                    if (sub < 4) {
                        FUZZ_CHECK(quorl_stream_set_enabled(s, sub & 1) == QUORL_STREAM_OK,
                                   "set_enabled");
                        if (!(sub & 1)) always_on = false;
                        pristine = false;
                    } else if (sub < 6) {
                        FUZZ_CHECK(
                            quorl_stream_set_input_gain_db(s, in.u8() - 100.0) == QUORL_STREAM_OK,
                            "set_input_gain_db");
                        pristine = false;
                    } else if (sub == 6) {
                        quorl_stream_reset(s);
                        FUZZ_CHECK(quorl_stream_late_frames(s) == 0, "reset clears late frames");
                        pristine = false;
                    } else {
                        FUZZ_CHECK(quorl_stream_set_enabled(s, 2) == QUORL_STREAM_EINVAL,
                                   "set_enabled(2) refused");
                    }
                    break;
                }
            }
            FUZZ_CHECK(quorl_stream_latency(s) == latency, "latency constant");
            FUZZ_CHECK(quorl_stream_block_frames(s) == block, "block size constant");
            FUZZ_CHECK(quorl_stream_is_passthrough(s) == pass, "pass-through constant");
            (void)quorl_stream_is_idle(s);
        }
        FUZZ_CHECK(alloc_guard::calls() == 0, "nothing allocated after create");
    }
    quorl_stream_destroy(s);
    FUZZ_CHECK(alloc_guard::live() == 0, "destroy releases everything");

    // Exactness of the recorded 16-bit stretch against the library.
    const int64_t frames = static_cast<int64_t>(rec_in.size()) / 2;
    if (!pass && frames >= block && (latency > 0 || !saw_late)) {
        const int64_t whole = frames / block * block;
        EffectHandle* h = process_init(nullptr, config.sample_rate, 2, block, config.engine);
        FUZZ_CHECK(h != nullptr, "reference instance");
        for (int k = 0; k < pre.count; ++k) {
            const double v = fmin(fmax(pre.value[k], 0.0), 1.0);  // the stream's clamp
            if (pre.kind[k] == 0) set_space(h, v);
            if (pre.kind[k] == 1) set_bass(h, v);
            if (pre.kind[k] == 2) set_defintion(h, v);
        }
        std::vector<int16_t> ref(2 * static_cast<size_t>(whole));
        for (int64_t at = 0; at < whole; at += block)
            surround_pro_in_out(h, rec_in.data() + 2 * at, ref.data() + 2 * at, 2 * block);
        process_exit(h);
        for (int64_t i = 0; i < 2 * frames; ++i) {
            const int64_t j = i - 2 * static_cast<int64_t>(latency);
            if (j < 0)
                FUZZ_CHECK(rec_out[i] == 0, "silence before the latency has passed");
            else if (j < 2 * whole)
                FUZZ_CHECK(rec_out[i] == ref[j], "output is the block entry's, delayed");
        }
    }
    return 0;
}
