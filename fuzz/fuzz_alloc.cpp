// Fuzzes running out of memory: the calloc of a fuzzed index fails during
// construction, and during the definition redesigns of a running engine.
//
// Input layout (see make_corpus.py): a 7-byte header
//   u8 mode_sel (odd: headphone), u8 rate_sel, u8 channels_sel,
//   u16 frames_raw (frame_length = 1 + frames_raw % 300),
//   u16 construct_fail (index of the calloc that fails, 0: none)
// then operations, each starting with an op byte:
//   op % 4 == 0  block of 2 x frame_length samples: u8 signal
//   op % 4 == 1  set_defintion: u16 value, u8 fail (0: none, else 1 + fail % 8)
//   op % 4 == 2  set_space and set_bass: u16, u16
//   op % 4 == 3  set_defintion whose first to fourth calloc fails: u16 value, u8
//
// Invariants:
//   - Construction with a failing calloc returns null and leaves nothing
//     allocated; one whose failure index lies beyond its calls succeeds.
//   - A failed redesign keeps the current shelf and its gain, and the engine
//     goes on exactly as if that set_defintion had never been called: its
//     output stays bit-identical to a twin that never saw the call.
//   - Blocks allocate nothing. After both instances are released nothing is
//     left allocated (the guard's table, and LeakSanitizer at exit).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "headphone/headphone_engine.h"
#include "quorl_surround.h"
#include "speaker/speaker_engine.h"
#include "support/alloc_guard.h"
#include "support/fuzz_input.h"
#include "support/handle_view.h"

namespace {

using fuzz::Input;

constexpr size_t kAllocationCap = size_t{8} << 20;
constexpr int kMaxOps = 48;

struct Controls {
    float space, bass, definition_db;
    const void* shelf;
};

Controls controls_of(const EffectHandle* h) {
    const HandleView* v = view_of(h);
    if (v->mode == QUORL_MODE_HEADPHONE) {
        const HeadphoneEngine* e = static_cast<const HeadphoneEngine*>(v->context);
        return {e->space_gain, e->bass_gain, e->definition_db, e->definition_shelf};
    }
    const SpeakerEngine* e = static_cast<const SpeakerEngine*>(v->context);
    return {e->space_gain, e->bass_gain, e->definition_db, e->definition_shelf};
}

void check_layout(const EffectHandle* h, int32_t mode, int32_t rate, int32_t frames) {
    const HandleView* v = view_of(h);
    FUZZ_CHECK(v->mode == mode, "handle layout no longer starts with mode, context");
    if (mode == QUORL_MODE_HEADPHONE) {
        const HeadphoneEngine* e = static_cast<const HeadphoneEngine*>(v->context);
        FUZZ_CHECK(e->sample_rate == rate && e->frame_length == frames, "headphone context fields");
    } else {
        const SpeakerEngine* e = static_cast<const SpeakerEngine*>(v->context);
        FUZZ_CHECK(e->sample_rate == rate && e->frame_length == frames, "speaker context fields");
    }
}

EffectHandle* construct(int32_t rate, int32_t channels, int32_t frames, int32_t mode,
                        long fail_at) {
    ArmedAllocations guard(fail_at, kAllocationCap);
    return process_init(nullptr, rate, channels, frames, mode);
}

void fill(std::vector<int16_t>& pcm, uint8_t kind, fuzz::Rng& rng) {
    for (size_t i = 0; i < pcm.size(); ++i) {
        int32_t v;
        switch (kind % 4) {
            case 0:
                v = static_cast<int16_t>(rng.next());
                break;
            case 1:
                v = ((i / 50) & 1) ? 30000 : -30000;
                break;
            case 2:
                v = 0;
                break;
            default:
                v = static_cast<int16_t>(rng.next()) / 8 + ((i & 1) ? 9000 : -9000);
                break;
        }
        pcm[i] = static_cast<int16_t>(v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t kRates[] = {48000, 44100, 32000,  96000, 192000,
                                     88200, 64000, 176400, 88199, 16000};
    Input in(data, size);
    const int32_t mode = in.u8() % 2 ? QUORL_MODE_HEADPHONE : QUORL_MODE_SPEAKER;
    const int32_t rate = kRates[in.u8() % 10];
    const int32_t channels = in.u8() < 240 ? 2 : 1;
    const int32_t frames = 1 + in.u16() % 300;
    const long construct_fail = in.u16();

    FUZZ_CHECK(alloc_guard::live() == 0, "blocks left over from an earlier input");
    EffectHandle* a = construct(rate, channels, frames, mode, construct_fail);
    const long construction_calls = alloc_guard::calls();
    const bool construct_injected = alloc_guard::injected();
    if (construct_fail > 0 && construct_fail <= construction_calls) {
        FUZZ_CHECK(construct_injected, "the failing calloc was not reached");
        FUZZ_CHECK(a == nullptr, "process_init succeeded although a calloc failed");
        FUZZ_CHECK(alloc_guard::live() == 0, "a failed process_init left memory allocated");
        // Go on with an instance that could be built.
        a = construct(rate, channels, frames, mode, 0);
    }
    FUZZ_CHECK(a != nullptr, "process_init failed without an allocation failure");
    FUZZ_CHECK(!alloc_guard::injected(), "the failure index was not beyond the calls");
    check_layout(a, mode, rate, frames);
    EffectHandle* b = construct(rate, channels, frames, mode, 0);  // the twin
    FUZZ_CHECK(b != nullptr, "twin construction failed");

    const size_t count = 2 * static_cast<size_t>(frames);
    std::vector<int16_t> pcm(count), out_a(count), out_b(count);
    fuzz::Rng rng(static_cast<uint64_t>(size) * 31 + static_cast<uint64_t>(construct_fail));
    for (int i = 0; i < kMaxOps && !in.empty(); ++i) {
        const uint8_t op = in.u8() % 4;
        if (op == 0) {
            fill(pcm, in.u8(), rng);
            {
                ArmedAllocations guard(0, kAllocationCap);
                surround_pro_in_out(a, pcm.data(), out_a.data(), static_cast<int32_t>(count));
                surround_pro_in_out(b, pcm.data(), out_b.data(), static_cast<int32_t>(count));
                FUZZ_CHECK(alloc_guard::calls() == 0, "a block allocated memory");
            }
            FUZZ_CHECK(out_a == out_b, "output differs from the twin's after a failed redesign");
        } else if (op == 2) {
            const double space = in.u16() / 65535.0, bass = in.u16() / 65535.0;
            set_space(a, space);
            set_bass(a, bass);
            set_space(b, space);
            set_bass(b, bass);
        } else {
            const double value = in.u16() / 65535.0 * 1.4 - 0.2;
            const uint8_t f = in.u8();
            const long fail_at = op == 3 ? 1 + f % 4 : (f == 0 ? 0 : 1 + f % 8);
            const Controls before = controls_of(a);
            bool injected;
            {
                ArmedAllocations guard(fail_at, kAllocationCap);
                set_defintion(a, value);
                injected = alloc_guard::injected();
            }
            const Controls after = controls_of(a);
            if (injected) {
                FUZZ_CHECK(
                    after.shelf == before.shelf && after.definition_db == before.definition_db,
                    "a failed redesign changed the definition shelf");
            } else {
                ArmedAllocations guard(0, kAllocationCap);
                set_defintion(b, value);
            }
            const Controls twin = controls_of(b);
            FUZZ_CHECK(after.definition_db == twin.definition_db,
                       "definition gain differs from the twin's");
            FUZZ_CHECK(after.shelf != nullptr || channels != 2 || rate < 32000,
                       "an active engine lost its definition shelf");
        }
    }
    {
        ArmedAllocations guard(0, kAllocationCap);
        process_exit(a);
        process_exit(b);
    }
    FUZZ_CHECK(alloc_guard::live() == 0, "process_exit left memory allocated");
    return 0;
}
