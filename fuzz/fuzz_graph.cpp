// Fuzzes the engines' optimised block graphs against the plain reference
// graphs of tests/support/reference_graphs.cpp (written step by step from the
// exported kernels): two engines built alike, one run by the library's
// block entry, the other by the reference, fed the same blocks (any count)
// and the same control changes. After every block both must have written
// the same PCM and hold the same bits in the graph's output planes W0/W1 and
// in every state: filter states, delay and allpass memories and positions,
// limiter smoothers, harmonic envelope. (Scratch planes W2.. may differ: a
// fused graph need not use them alike.)
//
// Input layout (see make_corpus.py): u8 mode_sel (odd: headphone),
// u8 rate_sel, i32 rate_raw, u16 frames_raw, then operations:
//   op % 4 in 0..1  block: u8 count_sel, u16 count_raw, u8 signal
//   op % 4 == 2     control: u8 which (% 3: space, bass, definition),
//                   u16 value (-0.5 .. 1.5), u8 special
//   op % 4 == 3     three whole blocks: u8 signal
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "headphone/headphone_engine.h"
#include "speaker/speaker_engine.h"
#include "support/alloc_guard.h"
#include "support/fuzz_input.h"
#include "support/reference_graphs.h"

namespace {

using fuzz::Input;

// Both limits are tested only between operations, so one operation may overshoot the budget by its
// own length. With 2048 frames, 16 plain blocks use up 32768 frames; with very small blocks the
// operation limit ends the run first.
constexpr int kMaxOps = 48;
constexpr int64_t kFrameBudget = 1 << 15;

// Two NaNs match whatever their payload bits. All other values must match bit for bit, so +0.0 and
// -0.0 count as different, which a plain == would miss.
bool same(float a, float b) { return (a != a && b != b) || memcmp(&a, &b, sizeof a) == 0; }
bool same(double a, double b) { return (a != a && b != b) || memcmp(&a, &b, sizeof a) == 0; }
template <typename T>
bool same_n(const T* a, const T* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

// A missing filter matches only another missing one. The orders are compared before any state is
// read, because n comes from a's order and also bounds the reads in b. Whichever of the float and
// double states a holds is compared, two values per order.
bool same_filter(const IirFilter* a, const IirFilter* b) {
    if (!a || !b) return a == b;
    const int n = 2 * a->order;
    return a->order == b->order && (!a->state || same_n(a->state, b->state, n)) &&
           (!a->state_double || same_n(a->state_double, b->state_double, n));
}

// Length is tested first, so the shared bound fits both buffers. Equal contents at a different
// position still fail, since the next block would read other samples.
bool same_delay(const DelayLine* a, const DelayLine* b) {
    return a->length == b->length && a->position == b->position &&
           same_n(a->buffer, b->buffer, 2 * static_cast<int64_t>(a->length));
}

bool same_allpass(const AllpassFilter* a, const AllpassFilter* b) {
    return a->length == b->length && a->position == b->position &&
           same_n(a->buffer, b->buffer, 2 * static_cast<int64_t>(a->length));
}

bool same_dynamics(const DrcLimiter* a, const DrcLimiter* b, const HarmonicGenerator* ha,
                   const HarmonicGenerator* hb) {
    return same(a->release_state, b->release_state) && same(a->attack_state, b->attack_state) &&
           same(ha->envelope, hb->envelope);
}

// Adapter that lets run() drive this engine type through static calls; Speaker offers the same
// set, so the test loop exists once.
struct Headphone {
    typedef HeadphoneEngine Engine;
    static Engine* make(int32_t rate, int32_t frames) {
        return headp_process_init(nullptr, rate, 2, frames);
    }
    static void release(Engine* e) { headp_process_exit(e); }
    static void fast(Engine* e, const int16_t* in, int16_t* out, int32_t count) {
        headp_surround_pro_in_out(e, in, out, count);
    }
    static void reference(Engine* e, const int16_t* in, int16_t* out, int32_t count) {
        refgraph::headphone_in_out(e, in, out, count);
    }
    // Values go through unclamped, NaN and infinity included, so the setters themselves face them.
    static void control(Engine* e, int which, double v) {
        if (which == 0) headp_set_space(e, v);
        if (which == 1) headp_set_bass(e, v);
        if (which == 2) headp_set_defintion(e, v);
    }
    // Returns the name of the first difference found, or null when all states agree; run() uses it
    // as the failure text. Both engines must have been made with the same rate and frames, because
    // a's filter list alone bounds the loop.
    static const char* compare(const Engine* a, const Engine* b) {
        const auto fa = sur::engine_filters(a), fb = sur::engine_filters(b);
        for (size_t i = 0; i < fa.size(); ++i)
            if (!same_filter(fa[i], fb[i])) return "a filter state differs";
        for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
            if (!same_delay(a->reflection_delay[i], b->reflection_delay[i]))
                return "a reflection delay differs";
            if (!same_delay(a->interaural_delay[i], b->interaural_delay[i]))
                return "an interaural delay differs";
            if (!same_allpass(a->reflection_allpass[i], b->reflection_allpass[i]))
                return "a reflection allpass differs";
        }
        if (!same_delay(a->crossfeed_delay, b->crossfeed_delay))
            return "the crossfeed comb differs";
        if (!same_dynamics(a->limiter, b->limiter, a->harmonics, b->harmonics))
            return "limiter or harmonic state differs";
        return nullptr;
    }
};

struct Speaker {
    typedef SpeakerEngine Engine;
    static Engine* make(int32_t rate, int32_t frames) {
        return spk_process_init(nullptr, rate, 2, frames);
    }
    static void release(Engine* e) { spk_process_exit(e); }
    static void fast(Engine* e, const int16_t* in, int16_t* out, int32_t count) {
        spk_surround_pro_in_out(e, in, out, count);
    }
    static void reference(Engine* e, const int16_t* in, int16_t* out, int32_t count) {
        refgraph::speaker_in_out(e, in, out, count);
    }
    static void control(Engine* e, int which, double v) {
        if (which == 0) spk_set_space(e, v);
        if (which == 1) spk_set_bass(e, v);
        if (which == 2) spk_set_defintion(e, v);
    }
    static const char* compare(const Engine* a, const Engine* b) {
        const auto fa = sur::engine_filters(a), fb = sur::engine_filters(b);
        for (size_t i = 0; i < fa.size(); ++i)
            if (!same_filter(fa[i], fb[i])) return "a filter state differs";
        if (!same_delay(a->crossfeed_delay, b->crossfeed_delay))
            return "the crossfeed comb differs";
        if (!same_delay(a->comb_delay, b->comb_delay)) return "the middle-band comb differs";
        if (!same_dynamics(a->limiter, b->limiter, a->harmonics, b->harmonics))
            return "limiter or harmonic state differs";
        return nullptr;
    }
};

int32_t pick_rate(uint8_t sel, int32_t raw) {
    // Pairs such as 44099 and 44100 lie one hertz apart, so a choice that switches at such a rate
    // is tried on both sides.
    static const int32_t kRates[] = {32000,  44100,  48000, 64000, 88199, 88200, 96000,  176400,
                                     192000, 384000, 44099, 47999, 63999, 95999, 176399, 191999};
    if (sel < 220) return kRates[sel % 16];
    // The cast to unsigned keeps the remainder from going negative: raw -1 becomes 4294967295,
    // leaves 167295 and gives 199295 Hz. The range is 32000 to 431999.
    return 32000 + static_cast<int32_t>(static_cast<uint32_t>(raw) % 400000);
}

// Counts are in interleaved samples, two per frame, not in frames. With 100 frames a block is 200
// samples.
int64_t pick_count(uint8_t sel, uint16_t raw, int64_t frames) {
    const int64_t block = 2 * frames;
    switch (sel % 8) {
        case 0:
        case 1:
        case 2:
            return block;
        case 3:
            // The count stays even and at least 2: with 100 frames, raw 130 drops 30 frames and
            // gives 140.
            return block - 2 * (raw % frames);  // whole frames short
        case 4:
            return 1 + raw % block;  // any short count, odd ones included
        case 5:
            // One to three blocks, plus one stray sample when raw is odd: with 100 frames, raw 7
            // gives 2 * 200 + 1 = 401.
            return block * (1 + raw % 3) + raw % 2;  // several blocks
        case 6:
            return sel & 8 ? 0 : -1;  // the graph runs once on W0/W1 as they stand
        default:
            return raw % (3 * block + 1);
    }
}

// Each call starts again at i = 0, so the fixed patterns restart with every block, while the noise
// kinds carry on through rng.
void fill(std::vector<int16_t>& pcm, uint8_t kind, fuzz::Rng& rng) {
    for (size_t i = 0; i < pcm.size(); ++i) {
        int32_t v;
        switch (kind % 6) {
            case 0:
                v = static_cast<int16_t>(rng.next());
                break;
            case 1:
                // Full-scale square wave that flips every 64 samples, which is 32 frames.
                v = ((i / 64) & 1) ? 32767 : -32768;
                break;
            case 2:
                v = 0;
                break;
            case 3:
                // Both samples of a frame share the sine value but get opposite offsets, so the
                // channels differ; the peak of 25000 still fits 16 bits.
                v = static_cast<int32_t>(20000.0 * sin(0.01 * static_cast<double>(i / 2))) +
                    ((i & 1) ? 5000 : -5000);
                break;
            case 4:
                // Division truncates toward zero, leaving values from -8 to 7.
                v = static_cast<int16_t>(rng.next()) / 4096;
                break;  // tiny: subnormal tails
            default:
                // Two-sample pulses. As 997 is odd, they start in turn on the first and the second
                // sample of a frame.
                v = (i % 997 < 2) ? 32767 : 0;
                break;
        }
        pcm[i] = static_cast<int16_t>(v);
    }
}

template <typename G>
void run(Input& in, int32_t rate, int32_t frames) {
    typename G::Engine* a = G::make(rate, frames);
    typename G::Engine* b = G::make(rate, frames);
    FUZZ_CHECK(a && b, "engine construction failed");
    // Seeding from the rate and block size makes a given input replay exactly.
    fuzz::Rng rng(static_cast<uint64_t>(rate) * 31 + static_cast<uint64_t>(frames));
    int64_t budget = kFrameBudget;
    std::vector<int16_t> pcm, out_a, out_b;
    for (int op_index = 0; op_index < kMaxOps && budget > 0 && !in.empty(); ++op_index) {
        const uint8_t op = in.u8() % 4;
        if (op == 2) {
            const int which = in.u8() % 3;
            double v = in.u16() / 65535.0 * 2.0 - 0.5;
            const uint8_t special = in.u8();
            if (special == 255) v = NAN;
            if (special == 254) v = INFINITY;
            if (special == 253) v = 6.0;  // +52 dB and more: far out, still finite
            // Both engines must get every change, or their states would part for reasons unrelated
            // to the graphs.
            G::control(a, which, v);
            G::control(b, which, v);
            continue;
        }
        int repeats = 1;
        int64_t count = 2 * static_cast<int64_t>(frames);
        if (op == 3) {
            repeats = 3;
        } else {
            const uint8_t count_sel = in.u8();
            const uint16_t count_raw = in.u16();
            count = pick_count(count_sel, count_raw, frames);
        }
        const uint8_t signal = in.u8();
        for (int r = 0; r < repeats; ++r) {
            // Charges at least the frames of the blocks needed, with a partial last block counted
            // whole: 401 samples at 100 frames cost 300. Short, empty and negative counts cost one
            // full block.
            budget -= count > 2 * frames ? (count + 2 * frames - 1) / 2 : frames;
            const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
            pcm.assign(n, 0);
            fill(pcm, signal, rng);
            // Equal filler in both outputs makes a sample written by only one engine show up as a
            // difference, unless it happens to equal the filler.
            out_a.assign(n, 0x5A5A);
            out_b.assign(n, 0x5A5A);
            {
                // The guard's scope covers only the fast call, as the vectors and the reference
                // may allocate. The call count is read before the scope ends.
                ArmedAllocations guard(0, size_t{8} << 20);
                G::fast(a, pcm.data(), out_a.data(), static_cast<int32_t>(count));
                FUZZ_CHECK(alloc_guard::calls() == 0, "a block allocated memory");
            }
            G::reference(b, pcm.data(), out_b.data(), static_cast<int32_t>(count));
            FUZZ_CHECK(out_a == out_b, "PCM output differs from the reference graph's");
            FUZZ_CHECK(same_n(a->work, b->work, 2 * static_cast<int64_t>(frames)),
                       "graph output planes W0/W1 differ from the reference graph's");
            const char* what = G::compare(a, b);
            FUZZ_CHECK(what == nullptr, what);
        }
    }
    G::release(a);
    G::release(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const bool headphone = in.u8() & 1;
    const uint8_t rate_sel = in.u8();
    // rate_sel is read in its own statement because C++ leaves the order of argument evaluation
    // open. The raw rate is consumed even when the table is used, so later fields keep their
    // offsets.
    const int32_t rate = pick_rate(rate_sel, in.i32());
    const uint16_t frames_raw = in.u16();
    // The top bit selects the range: without it blocks have 1 to 256 frames (300 gives 45), with
    // it up to 2048. Adding 1 rules out zero, which pick_count() would divide by.
    const int32_t frames = 1 + frames_raw % (frames_raw & 0x8000 ? 2048 : 256);
    if (headphone)
        run<Headphone>(in, rate, frames);
    else
        run<Speaker>(in, rate, frames);
    return 0;
}
