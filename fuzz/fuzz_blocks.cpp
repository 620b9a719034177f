// Fuzzes the exported building blocks within the preconditions their
// documentation puts on callers (kernels get count >= 1 and planes of at
// least count samples, recursive memories length >= 1, ...), each against a
// plain reference model written from the documented per-sample formulas in
// the same precision and, for the two-lane code, in the same flush-to-zero
// mode. Every plane is its own heap block of exactly the documented size, so
// AddressSanitizer catches any access beyond it.
//
// Input layout (see make_corpus.py): u8 block selector, then that block's
// fields as read below; sample data comes from a generator seeded by the
// input, or from the input itself.
//
// Invariants, besides the references:
//   - constructors return null only for a request they cannot satisfy
//     (an allocation above the guard's cap, a negative or unrepresentable
//     length, a band outside 0..2) and never leave memory behind;
//   - designers: the spk_ twin gives the same coefficients, a type without
//     an entry gives all six coefficients zero, a gain of 0 dB gives b == a
//     for every shelf and the peaking filter, and a record run through
//     iir_filter_twochan and iir_filter_xttwochan gives the same bits;
//   - limiter: never amplifies and stays finite on finite input; soft
//     clipper output within +-2 x scale_out;
//   - count < 1 (where a block accepts it) touches nothing.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "delay/delay_line.h"
#include "dynamics/det_math.h"
#include "dynamics/dynamics.h"
#include "filters/iir_filter.h"
#include "kernels/iir_kernels.h"
#include "base/float_mode.h"
#include "base/lanes.h"
#include "kernels/mix_kernels.h"
#include "support/alloc_guard.h"
#include "support/fuzz_input.h"

namespace {

using fuzz::Input;
using fuzz::Rng;

// At 8 MiB, a history of two channels of floats alone reaches the cap at 1048576 samples per
// channel, so the extreme lengths drawn in fuzz_delay and fuzz_allpass take the refused path
// instead of exhausting memory.
constexpr size_t kAllocationCap = size_t{8} << 20;

// A heap block of exactly n elements (n may be 0).
template <typename T>
class Buf {
public:
    // A negative count becomes 0, so block_count results such as -5 can be passed straight in and
    // size() then returns 0. The elements start uninitialised: callers fill the inputs, and an
    // output plane may be read only after a kernel has written it.
    explicit Buf(int64_t n) : n_(n > 0 ? n : 0) {
        p_ = static_cast<T*>(malloc(static_cast<size_t>(n_) * sizeof(T)));
        FUZZ_CHECK(p_ != nullptr, "harness out of memory");
    }
    ~Buf() { free(p_); }
    // A copy would hold the same p_, and both destructors would free it.
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    T* get() { return p_; }
    T& operator[](int64_t i) { return p_[i]; }
    int64_t size() const { return n_; }

private:
    T* p_;
    int64_t n_;
};

// Bit-identical, or both NaN (a NaN's payload depends on operand order).
bool same(float a, float b) { return (a != a && b != b) || memcmp(&a, &b, sizeof a) == 0; }
// Comparing bits also separates +0 from -0, which == would treat as equal, so a kernel that loses
// the sign of a zero does not pass.
bool same(double a, double b) { return (a != a && b != b) || memcmp(&a, &b, sizeof a) == 0; }
template <typename T>
bool same_n(const T* a, const T* b, int64_t n) {
    // A count of 0 or less compares nothing and returns true, so the pointers of empty vectors are
    // never read.
    for (int64_t i = 0; i < n; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

// Sample values: moderate, full 16-bit scale, large, or any finite pattern.
float sample(uint8_t kind, Rng& rng) {
    // This draw happens for each kind, even the constant ones, and kinds 2 and 5 take a second
    // one. Two runs therefore see the same samples only if they start from equal generators and
    // use the same kinds in the same order.
    const int32_t r = static_cast<int16_t>(rng.next());
    switch (kind % 6) {
        case 0:
            return static_cast<float>(r);
        case 1:
            return static_cast<float>(r) / 32.0f;
        case 2:
            return (rng.next() & 1) ? 32767.0f : -32768.0f;
        case 3:
            // Reaches about 3.3e8 in magnitude, far above 16-bit scale, which drives the clamps
            // and the limiter's upper branch.
            return static_cast<float>(r) * 1e4f;
        case 4:
            return 0.0f;
        default: {
            // Raw bits also produce subnormals, which is where a wrong flush-to-zero mode shows
            // up. Infinities and NaNs are replaced by 1 because the limiter check relies on finite
            // input.
            uint32_t bits = rng.next();
            float f;
            memcpy(&f, &bits, sizeof f);
            return isfinite(f) ? f : 1.0f;
        }
    }
}

void fill(float* p, int64_t n, uint8_t kind, Rng& rng) {
    for (int64_t i = 0; i < n; ++i) p[i] = sample(kind, rng);
}

// A finite gain: the engines' kind of value, or any finite float.
float gain(uint8_t sel, float raw) {
    // Steps of 1/64 from -1.25 (sel 0) to 1.234375 (sel 159). They include exact special values:
    // sel 16 gives -1, sel 80 gives 0 and sel 144 gives 1.
    if (sel < 160) return static_cast<float>(sel) / 64.0f - 1.25f;
    // Selectors 160 to 239 fold the raw float into -8..8, and a non-finite raw becomes 0.5 for any
    // selector from 160 up. From 240 a finite raw passes through unchanged, so products in the
    // kernels may overflow to infinity.
    if (sel < 240 || !isfinite(raw)) return (raw == raw && isfinite(raw)) ? fmodf(raw, 8.0f) : 0.5f;
    return raw;
}

// Both fields are consumed whichever branch gain() takes, so the position of the following fields
// does not depend on the selector.
float read_gain(Input& in) {
    const uint8_t sel = in.u8();
    const float raw = in.f32();
    return gain(sel, raw);
}

// The live count can be zero only once each record built by the caller is freed, so this belongs
// after the last free of a block, as in fuzz_designers after its third record.
void check_clean(const char* what) { FUZZ_CHECK(alloc_guard::live() == 0, what); }

// ---------------------------------------------------------------------------
// IIR references: the transposed direct form II recurrence of order n.

template <typename T, typename C>
T section(const C* a, const C* b, int n, T* s, int stride, T x) {
    // a[0] is never read and is taken as 1. With order 2, a = {1, -0.5, 0}, b = {1, 0, 0} and zero
    // state, x = 1 gives y = 1 and leaves s[0] = 0.5, so a following x = 0 gives y = 0.5.
    const T y = s[0] + static_cast<T>(b[0]) * x;
    // k must ascend: step k overwrites slot k-1 while reading the old slot k, which is replaced
    // only in the next step. The parentheses fix the rounding order, and a different grouping
    // would break the bit-exact comparison. For order 1 the loop does not run.
    for (int k = 1; k < n; ++k)
        s[stride * (k - 1)] = (static_cast<T>(b[k]) * x - static_cast<T>(a[k]) * y) + s[stride * k];
    s[stride * (n - 1)] = static_cast<T>(b[n]) * x - static_cast<T>(a[n]) * y;
    return y;
}

// Two channels, float, subnormals flushed (the two-lane kernels).
void ref_two_lanes(const float* a, const float* b, int order, float* state, const float* xa,
                   float* ya, const float* xb, float* yb, int64_t n) {
    // Holds for the rest of the scope, so state updates and outputs alike are computed in the
    // flushed mode.
    sur::FlushSubnormals flush;
    for (int64_t i = 0; i < n; ++i) {
        const float x0 = xa[i], x1 = xb[i];
        // The channels' states are interleaved, hence the stride of 2 and the offset of 1 below.
        // For order 4 the first channel owns slots 0, 2, 4, 6 and the second 1, 3, 5, 7.
        const float y0 = section<float>(a, b, order, state, 2, x0);
        const float y1 = section<float>(a, b, order, state + 1, 2, x1);
        ya[i] = y0;
        yb[i] = y1;
    }
}

// Two channels in double, processor's own mode.
void ref_double(const double* a, const double* b, int order, double* state, const float* xa,
                float* ya, const float* xb, float* yb, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const double x0 = xa[i], x1 = xb[i];
        // The recursion feeds back the unrounded double. Rounding to float happens only when the
        // output is stored, so it never enters the state.
        const double y0 = section<double>(a, b, order, state, 2, x0);
        const double y1 = section<double>(a, b, order, state + 1, 2, x1);
        ya[i] = static_cast<float>(y0);
        yb[i] = static_cast<float>(y1);
    }
}

// One channel, float, processor's own mode (iir_filter).
void ref_one(const float* a, const float* b, float* state, const float* x, float* y, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float xi = x[i];
        // Order is fixed at 2 and the stride is 1, so this path uses state[0] and state[1] side by
        // side, unlike the interleaved layout of the two-channel kernels.
        y[i] = section<float>(a, b, 2, state, 1, xi);
    }
}

// Runs `calls` blocks of a record through its kernel and the reference.
// kernel: 0 iir_filter, 1 twochan, 2 xttwochan, 3 xttwochan_double; spk
// selects the second names. in_place filters the planes onto themselves.
void run_record(IirFilter* f, int kernel, bool spk, bool in_place, int calls, uint8_t kind,
                Rng& rng) {
    // frame_length must be at least 1 here, and the record must hold the coefficients and state
    // that the chosen kernel reads. The record is neither reset nor freed.
    const int64_t n = f->frame_length;
    const int order = f->order;
    std::vector<float> ref_state(2 * order, 0.0f);
    std::vector<double> ref_state_d(2 * order, 0.0);
    // The reference starts from whatever state the record holds, then both advance together over
    // the calls, so an error in carrying state from one block to the next shows up in a later
    // call. Either state pointer may be null, since designed records have no double state.
    for (int k = 0; k < 2 * order; ++k) {
        if (f->state) ref_state[k] = f->state[k];
        if (f->state_double) ref_state_d[k] = f->state_double[k];
    }
    for (int c = 0; c < calls; ++c) {
        // Fresh blocks for each call keep the ends of the planes exact.
        Buf<float> xa(n), xb(n), ya(n), yb(n);
        fill(xa.get(), n, kind, rng);
        // The second channel's kind moves on with each call, wrapping at 255, so the channels
        // carry the same kind only in the first call. A kernel that mixes up its channels is then
        // easier to catch.
        fill(xb.get(), n, kind + c, rng);
        std::vector<float> ra(n), rb(n);
        // The copies must be taken before the kernel runs, because filtering in place overwrites
        // the planes the reference needs as input.
        std::vector<float> in_a(xa.get(), xa.get() + n), in_b(xb.get(), xb.get() + n);
        float* out_a = in_place ? xa.get() : ya.get();
        float* out_b = in_place ? xb.get() : yb.get();
        switch (kernel) {
            case 0: {
                // The reference ignores these two arguments, so passing arbitrary values asserts
                // that iir_filter's result does not depend on them.
                const int32_t junk = static_cast<int32_t>(rng.next());
                (spk ? spk_iir_filter : iir_filter)(f, xa.get(), out_a, junk, junk ^ 7);
                ref_one(f->a, f->b, ref_state.data(), in_a.data(), ra.data(), n);
                FUZZ_CHECK(same_n(out_a, ra.data(), n),
                           "iir_filter output differs from the reference");
                FUZZ_CHECK(same_n(f->state, ref_state.data(), 2), "iir_filter state differs");
                // state[2], state[3] belong to the second channel: untouched.
                if (order >= 2)
                    FUZZ_CHECK(same_n(f->state + 2, ref_state.data() + 2, 2),
                               "iir_filter touched the second channel's state");
                break;
            }
            case 1:
            // Both kernels are held to one reference, so passing here already implies that they
            // agree with each other on the same input.
            case 2:
                if (kernel == 1)
                    (spk ? spk_iir_filter_twochan : iir_filter_twochan)(f, xa.get(), out_a,
                                                                        xb.get(), out_b);
                else
                    (spk ? spk_iir_filter_xttwochan : iir_filter_xttwochan)(f, xa.get(), out_a,
                                                                            xb.get(), out_b);
                ref_two_lanes(f->a, f->b, order, ref_state.data(), in_a.data(), ra.data(),
                              in_b.data(), rb.data(), n);
                FUZZ_CHECK(same_n(out_a, ra.data(), n) && same_n(out_b, rb.data(), n),
                           "two-lane IIR output differs from the reference");
                // The state is compared as well as the output, since a wrong slot may not reach
                // the output until a later sample.
                FUZZ_CHECK(same_n(f->state, ref_state.data(), 2 * order),
                           "two-lane IIR state differs from the reference");
                break;
            // Kernel 3 reads the double coefficients and state, which the float cases leave alone.
            default:
                (spk ? spk_iir_filter_xttwochan_double : iir_filter_xttwochan_double)(
                    f, xa.get(), out_a, xb.get(), out_b);
                ref_double(f->a_double, f->b_double, order, ref_state_d.data(), in_a.data(),
                           ra.data(), in_b.data(), rb.data(), n);
                FUZZ_CHECK(same_n(out_a, ra.data(), n) && same_n(out_b, rb.data(), n),
                           "double IIR output differs from the reference");
                FUZZ_CHECK(same_n(f->state_double, ref_state_d.data(), 2 * order),
                           "double IIR state differs from the reference");
                break;
        }
    }
}

// Crossover bands: any rate, band 0..2 (others must give null), run through
// the kernel the engines pick for that rate.
void fuzz_bands(Input& in, Rng& rng) {
    // Bit 0 picks the spk_ names and bit 2 filters in place. With bits 4 and 5 both set, the band
    // is a raw signed byte from -128 to 127, which may still land in 0..2; otherwise it is reduced
    // to 0..2.
    const uint8_t flags = in.u8();
    const bool spk = flags & 1;
    // The rate is unrestricted, so zero and negative values reach the constructor too, and it must
    // still build a record for them.
    const int32_t rate = in.i32();
    const int32_t band = (flags & 0x30) == 0x30 ? static_cast<int8_t>(in.u8()) : in.u8() % 3;
    const int32_t frames = 1 + in.u16() % 512;
    const int calls = 1 + in.u8() % 6;
    IirFilter* f;
    {
        // The scope ends before the checks, so the cap covers just the constructor and not the
        // vectors and planes that run_record allocates later.
        ArmedAllocations guard(0, kAllocationCap);
        f = (spk ? spk_bands_init : bands_init)(nullptr, frames, rate, band);
    }
    if (band < 0 || band > 2) {
        FUZZ_CHECK(f == nullptr, "bands_init accepted a band outside 0..2");
        check_clean("bands_init left memory behind");
        return;
    }
    FUZZ_CHECK(f != nullptr, "bands_init failed");
    // Band 1 needs order 6 and the outer bands order 4. Both state arrays exist at any rate, while
    // the coefficients exist in one precision, as checked next.
    FUZZ_CHECK(f->order == (band == 1 ? 6 : 4) && f->frame_length == frames &&
                   f->shared_coefficients == 1 && f->state && f->state_double,
               "crossover record fields");
    // The switch lies between 88199, which uses float coefficients and kernel 2, and 88200, which
    // uses double ones and kernel 3. Running the wrong kernel would read null coefficients.
    const bool high = rate > 88199;
    FUZZ_CHECK(high ? (f->a_double && f->b_double && !f->a && !f->b)
                    : (f->a && f->b && !f->a_double && !f->b_double),
               "crossover record precision does not follow the rate");
    run_record(f, high ? 3 : 2, spk, flags & 4, calls, in.u8(), rng);
    {
        ArmedAllocations guard(0, kAllocationCap);
        (spk ? spk_iir_filter_free : iir_filter_free)(f);
    }
    check_clean("iir_filter_free left memory behind");
}

// A record of any order with any coefficients, built by hand as a caller
// may: order 2..8 for the single-precision kernel, 1..8 for the double one.
void fuzz_custom_record(Input& in, Rng& rng) {
    // Bit 0 selects double precision, bit 1 the spk_ names and bit 2 in-place filtering.
    const uint8_t flags = in.u8();
    const bool use_double = flags & 1;
    const int order = use_double ? 1 + in.u8() % 8 : 2 + in.u8() % 7;
    const int32_t frames = 1 + in.u16() % 512;
    // There is one coefficient more than the order and two state slots per order, one for each
    // channel. The record only points into these vectors, so they must outlive its use and must
    // not go to iir_filter_free.
    std::vector<float> a(order + 1), b(order + 1), state(2 * order, 0.0f);
    std::vector<double> ad(order + 1), bd(order + 1), state_d(2 * order, 0.0);
    for (int k = 0; k <= order; ++k) {
        // Dividing a 16-bit integer by 2^14 is exact in float and double, so both sets hold
        // identical values between -2 and just under 2. Many of these filters are unstable and may
        // overflow to infinity or NaN, which is why same() accepts any pair of NaNs.
        const int16_t ra = static_cast<int16_t>(in.u16()), rb = static_cast<int16_t>(in.u16());
        a[k] = ra / 16384.0f;
        b[k] = rb / 16384.0f;
        ad[k] = ra / 16384.0;
        bd[k] = rb / 16384.0;
    }
    a[0] = ad[0] = 1;
    // Value initialisation nulls the pointers of the precision not in use, and run_record relies
    // on that to decide which state to copy.
    IirFilter f{};
    f.frame_length = frames;
    f.order = order;
    f.channels = 2;
    f.shared_coefficients = 1;
    if (use_double) {
        f.a_double = ad.data();
        f.b_double = bd.data();
        f.state_double = state_d.data();
    } else {
        f.a = a.data();
        f.b = b.data();
        f.state = state.data();
    }
    const int calls = 1 + in.u8() % 4;
    const uint8_t kind = in.u8();
    run_record(&f, use_double ? 3 : 2, flags & 2, flags & 4, calls, kind, rng);
    if (use_double) {
        // frame_length below 1: nothing is touched (null planes would fault).
        f.frame_length = -static_cast<int32_t>(in.u8());
        const std::vector<double> before = state_d;
        iir_filter_xttwochan_double(&f, nullptr, nullptr, nullptr, nullptr);
        FUZZ_CHECK(same_n(before.data(), state_d.data(), 2 * order),
                   "double kernel changed the state with frame_length < 1");
    }
}

// ---------------------------------------------------------------------------
// Designers.

float design_arg(uint8_t sel, float raw, float sane_low, float sane_high) {
    // Selectors 0 to 199 map linearly onto the range with both ends included: 0 gives sane_low and
    // 199 gives sane_high.
    if (sel < 200) return sane_low + (sane_high - sane_low) * (static_cast<float>(sel) / 199.0f);
    return raw;  // anything: the designers validate nothing and must survive it
}

// Builds the same design three times, checks the fields and coefficients that its arguments allow
// to be predicted, then sends each copy through a different kernel.
void fuzz_designers(Input& in, Rng& rng) {
    const uint8_t which = in.u8() % 4;
    const uint8_t rate_sel = in.u8();
    const int32_t raw_rate = in.i32();
    static const int32_t kRates[] = {32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000};
    const int32_t rate = rate_sel < 200 ? kRates[rate_sel % 8] : raw_rate;
    // The strong checks further down apply only to listed rates. A raw rate might be sensible by
    // chance, but is treated as unknown.
    const bool sane_rate = rate_sel < 200;
    const uint8_t fsel = in.u8();
    // The upper end is 14400 Hz, below half of the lowest listed rate (16000 Hz for 32000), so a
    // sane frequency stays below half the rate for each entry in the table.
    const float frequency = design_arg(fsel, in.f32(), 20.0f, 0.45f * 32000.0f);
    const uint8_t gsel = in.u8();
    const float raw_gain = in.f32();
    // Selectors below 30 force exactly 0 dB so that the identity check is reached often. The sane
    // gains left therefore start at selector 30, about -20.95 dB, and run up to 30 dB.
    const float gain_db = gsel < 30 ? 0.0f : design_arg(gsel, raw_gain, -30.0f, 30.0f);
    const uint8_t bsel = in.u8();
    const float bandwidth = design_arg(bsel, in.f32(), 10.0f, 4000.0f);
    const uint8_t tsel = in.u8();
    const int32_t raw_type = in.i32();
    // Mostly types 0 to 2. Raw values exercise the rule that an unknown type yields a record with
    // zero coefficients, not a null pointer.
    const int32_t type = tsel < 220 ? tsel % 3 : raw_type;
    const int32_t frames = 1 + in.u16() % 512;
    const uint8_t run = in.u8();

    IirFilter* f[3];
    {
        ArmedAllocations guard(0, kAllocationCap);
        for (int twin = 0; twin < 3; ++twin) {
            // Index 1 is the spk_ twin; 0 and 2 are two separate plain designs, so comparing them
            // also catches results that depend on earlier calls or on uninitialised memory.
            const bool spk = twin == 1;
            switch (which) {
                case 0:
                    f[twin] = (spk ? spk_filter_design : filter_design)(nullptr, frequency, rate,
                                                                        frames, type);
                    break;
                case 1:
                    f[twin] = (spk ? spk_high_pass_filter : high_pass_filter)(
                        nullptr, frequency, rate, bandwidth, frames);
                    break;
                case 2:
                    f[twin] =
                        (spk ? spk_first_order_hf_shelving_design : first_order_hf_shelving_design)(
                            nullptr, frequency, rate, gain_db, frames, type);
                    break;
                default:
                    f[twin] = (spk ? spk_second_order_filter_design : second_order_filter_design)(
                        nullptr, frequency, rate, gain_db, frames, type, bandwidth);
                    break;
            }
        }
    }
    for (IirFilter* r : f) {
        // The records are far below the allocation cap, so null is an error here even for absurd
        // arguments.
        FUZZ_CHECK(r != nullptr, "designer failed without running out of memory");
        FUZZ_CHECK(r->order == 2 && r->channels == 2 && r->shared_coefficients == 0 &&
                       r->frame_length == frames && r->a && r->b && r->state && !r->a_double &&
                       !r->b_double && !r->state_double,
                   "designed record fields");
        // Four slots are two channels times order 2.
        for (int k = 0; k < 4; ++k) FUZZ_CHECK(r->state[k] == 0.0f, "designed state not zero");
    }
    // The twin (f[1]) and a second design (f[2]) give the same bits.
    for (int t = 1; t < 3; ++t)
        FUZZ_CHECK(same_n(f[0]->a, f[t]->a, 3) && same_n(f[0]->b, f[t]->b, 3),
                   "spk_ twin or repeated design gives other coefficients");
    // The high pass takes no type, so it counts as having one. Types 0 and 2 exist in the other
    // three designers, and type 1 only in the second-order one. For example, filter_design with
    // type 1 must give all zeros.
    const bool has_type = which == 1 || type == 0 || type == 2 || (which == 3 && type == 1);
    if (!has_type) {
        for (int k = 0; k < 3; ++k)
            FUZZ_CHECK(f[0]->a[k] == 0.0f && f[0]->b[k] == 0.0f,
                       "a type without an entry gave non-zero coefficients");
    }
    // Equal numerator and denominator make the filter pass its input unchanged. The gain is tested
    // by value, so a raw gain of exactly zero qualifies too, but the other arguments must be sane
    // because extreme ones may give NaN coefficients.
    if (which >= 2 && has_type && gain_db == 0.0f && sane_rate && fsel < 200 && bsel < 200) {
        FUZZ_CHECK(same_n(f[0]->a, f[0]->b, 3), "a 0 dB shelf or peak is not the identity");
    }
    // All four selectors must be in the sane range, even for a designer that ignores gain or
    // bandwidth.
    if (has_type && sane_rate && fsel < 200 && gsel < 200 && bsel < 200) {
        FUZZ_CHECK(f[0]->a[0] == 1.0f, "a0 is not 1");
        for (int k = 0; k < 3; ++k)
            FUZZ_CHECK(isfinite(f[0]->a[k]) && isfinite(f[0]->b[k]),
                       "sane design arguments gave non-finite coefficients");
    }
    // Run the three copies through the three order-2 kernels; the two
    // two-channel kernels must agree with each other bit for bit.
    const int calls = 1 + run % 3;
    // One byte drives the whole run and its bits overlap: the kind takes bits 2 to 7, while bits 4
    // to 7 also choose the spk_ names and in-place filtering.
    const uint8_t kind = run >> 2;
    const bool in_place = run & 0x80;
    run_record(f[0], 0, run & 0x40, in_place, calls, kind, rng);
    // Both copies are taken at the same point, after the first run has advanced rng. The
    // two-channel runs thus filter identical samples, without which their states could not be
    // compared.
    Rng r1 = rng, r2 = rng;
    run_record(f[1], 1, run & 0x20, in_place, calls, kind, r1);
    run_record(f[2], 2, run & 0x10, in_place, calls, kind, r2);
    FUZZ_CHECK(same_n(f[1]->state, f[2]->state, 4),
               "iir_filter_twochan and iir_filter_xttwochan disagree on an order-2 record");
    {
        ArmedAllocations guard(0, kAllocationCap);
        // The record made by the spk_ designer goes to the spk_ free function.
        iir_filter_free(f[0]);
        spk_iir_filter_free(f[1]);
        iir_filter_free(f[2]);
    }
    check_clean("designer records left memory behind");
}

// ---------------------------------------------------------------------------
// Delay lines: block delay or cross-coupled comb, against a history model.

void fuzz_delay(Input& in, Rng& rng) {
    const uint8_t flags = in.u8();
    const bool spk = flags & 1;
    const bool comb = flags & 2;
    const uint8_t ms_sel = in.u8();
    const float raw_ms = in.f32();
    // Usually 0 to about 41.2 ms, for selectors 230 to 239 a negative delay, and above that the
    // raw float, possibly NaN. The u16 is consumed only in the first case, so later fields shift
    // with the selector.
    const float delay_ms = ms_sel < 230   ? static_cast<float>(in.u16() % 4000) / 97.0f
                           : ms_sel < 240 ? -static_cast<float>(ms_sel)
                                          : raw_ms;
    const float g = read_gain(in);
    const uint8_t rate_sel = in.u8();
    const int32_t raw_rate = in.i32();
    // Rates 0 and 1000 produce empty and very short lines: rate 0 with a finite delay gives 0.5
    // below, hence length 0, which is a valid line.
    static const int32_t kRates[] = {32000, 44100, 48000, 96000, 192000, 8000, 1000, 0};
    const int32_t rate = rate_sel < 240 ? kRates[rate_sel % 8] : raw_rate;

    // The product is rounded to float before the division in double, and the length depends on
    // that order. For example, 48000 at 10 ms gives 480.5, truncated to 480 samples.
    const double samples = static_cast<double>(static_cast<float>(rate) * delay_ms) / 1000.0 + 0.5;
    // Casting an out-of-range double to int32 is undefined, so this test must come before the
    // cast, and the || below ensures that. A NaN fails both comparisons and counts as not
    // representable.
    const bool representable = samples > -2147483648.0 && samples < 2147483648.0;
    DelayLine* line;
    {
        ArmedAllocations guard(0, kAllocationCap);
        line = (spk ? spk_delay_init : delay_init)(nullptr, delay_ms, g, rate);
    }
    const bool refused = alloc_guard::refused();
    // The sign is tested after truncation: -1 ms at rate 1000 gives -0.5, which becomes 0 and must
    // be accepted, while -230 ms gives -229 and must be refused.
    if (!representable || static_cast<int32_t>(samples) < 0 || refused) {
        FUZZ_CHECK(line == nullptr, "delay_init built a line it cannot have sized");
        check_clean("a failed delay_init left memory behind");
        return;
    }
    FUZZ_CHECK(line != nullptr, "delay_init failed without a reason");
    const int32_t built = static_cast<int32_t>(samples);
    FUZZ_CHECK(line->length == built && line->position == 0 && same(line->gain, g),
               "delay line fields");
    // L follows the current length, which the block delay branch may lower below the length the
    // line was built with.
    int32_t L = built;
    const int ops = 1 + in.u8() % 12;
    if (!comb) {
        std::vector<float> hist[2] = {std::vector<float>(L, 0.0f), std::vector<float>(L, 0.0f)};
        for (int op = 0; op < ops; ++op) {
            const uint8_t sel = in.u8();
            if (sel >= 240 && L > 0) {  // lower the length, as the headphone engine does
                L -= in.u16() % (L + 1);
                // Lowering the length moves the start of the second channel to buffer + L, so both
                // histories must be read back from memory. Going from 10 to 6, the second channel
                // covers indices 6 to 11: four old samples of the first channel and two of its
                // own.
                line->length = L;
                hist[0].assign(line->buffer, line->buffer + L);
                hist[1].assign(line->buffer + L, line->buffer + 2 * static_cast<int64_t>(L));
                continue;
            }
            const int32_t n = in.u16() % 700;
            // Any value other than 2 is expected to address the first channel, including arbitrary
            // integers. n may be 0 here, which must leave the history as it was.
            const int32_t channel = sel < 100 ? 1 : sel < 200 ? 2 : in.i32();
            const int ch = channel == 2 ? 1 : 0;
            Buf<float> x(n), y(n);
            fill(x.get(), n, sel, rng);
            (spk ? spk_delay_pro : delay_pro)(line, x.get(), y.get(), n, channel);
            // History followed by input models the delay for n below, at or above L: the first n
            // values are the output and the last L the new history. With L = 3, history 1 2 3 and
            // input 4 5, the output is 1 2 and the history becomes 3 4 5.
            std::vector<float> joined(hist[ch]);
            joined.insert(joined.end(), x.get(), x.get() + n);
            for (int32_t i = 0; i < n; ++i) {
                // The spk_ version applies the line's gain to its output but not to the stored
                // history; the plain version ignores the gain.
                const float expect = spk ? line->gain * joined[i] : joined[i];
                FUZZ_CHECK(same(y[i], expect), "block delay output is not the delayed input");
            }
            hist[ch].assign(joined.end() - L, joined.end());
            const float* h = line->buffer + (ch ? L : 0);
            FUZZ_CHECK(same_n(h, hist[ch].data(), L), "block delay history is wrong");
            const float* other = line->buffer + (ch ? 0 : L);
            FUZZ_CHECK(same_n(other, hist[1 - ch].data(), L),
                       "block delay changed the other channel's history");
        }
    } else if (L >= 1) {
        // u holds past outputs of the first channel and v those of the second. A comb needs at
        // least one slot, so a line of length 0 skips this branch and is just freed.
        std::vector<float> u(L, 0.0f), v(L, 0.0f);
        int32_t p = 0;
        for (int op = 0; op < ops; ++op) {
            const uint8_t sel = in.u8();
            const int32_t n = 1 + in.u16() % 700;
            Buf<float> a(n), b(n);
            fill(a.get(), n, sel, rng);
            fill(b.get(), n, sel >> 3, rng);
            std::vector<float> ra(a.get(), a.get() + n), rb(b.get(), b.get() + n);
            (spk ? spk_xt_delay_filter : xt_delay_filter)(line, a.get(), b.get(), n);
            {
                sur::FlushSubnormals flush;
                const float gg = line->gain;
                for (int32_t i = 0; i < n; ++i) {
                    // Each channel subtracts the other's delayed output, and both slots must be
                    // read before they are overwritten below. With length 1, gain 0.5 and a single
                    // 1 in the first channel, the pairs (ya, yb) run (1, 0), (0, -0.5), (0.25, 0).
                    const float ya = ra[i] - gg * v[p];
                    const float yb = rb[i] - gg * u[p];
                    ra[i] = ya;
                    rb[i] = yb;
                    u[p] = ya;
                    v[p] = yb;
                    if (++p == L) p = 0;
                }
            }
            FUZZ_CHECK(same_n(a.get(), ra.data(), n) && same_n(b.get(), rb.data(), n),
                       "comb output differs from the reference");
            // The position carries over between calls: at length 300, a position of 250 and a
            // block of 100 end at 50.
            FUZZ_CHECK(line->position == p, "comb position is not (p + n) mod length");
            // The line stores the two channels as consecutive halves, not interleaved.
            FUZZ_CHECK(same_n(line->buffer, u.data(), L) && same_n(line->buffer + L, v.data(), L),
                       "comb memory differs from the reference");
        }
    }
    {
        ArmedAllocations guard(0, kAllocationCap);
        (spk ? spk_delay_free : delay_free)(line);
    }
    check_clean("delay_free left memory behind");
}

// Allpass sections, against the slot model.
void fuzz_allpass(Input& in, Rng& rng) {
    const uint8_t len_sel = in.u8();
    const int32_t raw_len = in.i32();
    // The cast to unsigned comes before the remainder so that a negative raw value still yields 1
    // to 300. Selectors 220 to 239 give 0 to -3, around the boundary between an accepted empty
    // section and a refused length.
    const int32_t length = len_sel < 200
                               ? 1 + static_cast<int32_t>(static_cast<uint32_t>(raw_len) % 300)
                           : len_sel < 220 ? 1
                           : len_sel < 240 ? -static_cast<int32_t>(len_sel % 4)
                                           : raw_len;
    const float c = read_gain(in);
    AllpassFilter* f;
    {
        ArmedAllocations guard(0, kAllocationCap);
        f = allpass_filter_init(nullptr, length, c);
    }
    const bool refused = alloc_guard::refused();
    // Length 0 is not refused: it must give a valid record, which is freed without being run.
    if (length < 0 || refused) {
        FUZZ_CHECK(f == nullptr, "allpass_filter_init built a section it cannot have sized");
        check_clean("a failed allpass_filter_init left memory behind");
        return;
    }
    FUZZ_CHECK(f != nullptr, "allpass_filter_init failed without a reason");
    FUZZ_CHECK(f->length == length && f->position == 0 && same(f->coefficient, c),
               "allpass fields");
    if (length >= 1) {
        // Unlike the delay line, the allpass memory interleaves the channels: slot p holds a pair
        // at 2p and 2p + 1.
        std::vector<float> slots(2 * static_cast<size_t>(length), 0.0f);
        int32_t p = 0;
        const int ops = 1 + in.u8() % 10;
        for (int op = 0; op < ops; ++op) {
            const uint8_t sel = in.u8();
            const int32_t n = 1 + in.u16() % 700;
            const bool in_place = sel & 1;
            Buf<float> xa(n), xb(n), ya(n), yb(n);
            fill(xa.get(), n, sel >> 1, rng);
            fill(xb.get(), n, sel >> 4, rng);
            std::vector<float> ra(xa.get(), xa.get() + n), rb(xb.get(), xb.get() + n);
            float* oa = in_place ? xa.get() : ya.get();
            float* ob = in_place ? xb.get() : yb.get();
            ap_filter_twochan(f, xa.get(), oa, xb.get(), ob, n);
            {
                sur::FlushSubnormals flush;
                const float cc = f->coefficient;
                for (int32_t i = 0; i < n; ++i) {
                    // The inputs are saved because ra and rb receive the outputs before the slot
                    // update, which still needs the inputs.
                    const float xa_i = ra[i], xb_i = rb[i];
                    // The slot then takes the input minus the coefficient times the new output.
                    // With length 1, c = 0.5 and zero memory, an input of 1 gives output 0.5 and
                    // slot 0.75, and a following 0 gives output 0.75 and slot -0.375.
                    const float y0 = slots[2 * p] + xa_i * cc;
                    const float y1 = slots[2 * p + 1] + xb_i * cc;
                    ra[i] = y0;
                    rb[i] = y1;
                    slots[2 * p] = xa_i - y0 * cc;
                    slots[2 * p + 1] = xb_i - y1 * cc;
                    if (++p == length) p = 0;
                }
            }
            FUZZ_CHECK(same_n(oa, ra.data(), n) && same_n(ob, rb.data(), n),
                       "allpass output differs from the reference");
            FUZZ_CHECK(f->position == p, "allpass position is not (p + n) mod length");
            FUZZ_CHECK(same_n(f->buffer, slots.data(), 2 * static_cast<int64_t>(length)),
                       "allpass memory differs from the reference");
        }
    }
    {
        ArmedAllocations guard(0, kAllocationCap);
        allpass_filter_exit(f);
    }
    check_clean("allpass_filter_exit left memory behind");
}

// ---------------------------------------------------------------------------
// Limiter, soft clipper, harmonic generator.

int32_t positive_rate(uint8_t sel, int32_t raw) {
    static const int32_t kRates[] = {48000, 44100, 32000, 96000, 192000, 88199, 88200, 1};
    if (sel < 200) return kRates[sel % 8];
    // The unsigned remainder keeps the result within 1 to 2000000000, which fits int32 and is
    // never zero or negative.
    return 1 + static_cast<int32_t>(static_cast<uint32_t>(raw) % 2000000000u);
}

// count: mostly 1..700, sometimes zero or negative (must touch nothing).
int32_t block_count(uint8_t sel, uint16_t raw) {
    if (sel < 230) return 1 + raw % 700;
    if (sel < 243) return 0;
    // Gives -1 to -65536. Buf turns such a count into an empty block, so any access by the callee
    // is out of bounds.
    return -1 - raw;
}

void fuzz_limiter(Input& in, Rng& rng) {
    const uint8_t flags = in.u8();
    const bool spk = flags & 1;
    const uint8_t tsel = in.u8();
    const float raw_threshold = in.f32();
    // Half of the selectors use -0.5, the next group covers -72 to 49 in whole steps, and the rest
    // take a raw finite value.
    const float threshold_db = tsel < 128   ? -0.5f
                               : tsel < 250 ? static_cast<float>(tsel) - 200.0f
                                            : (isfinite(raw_threshold) ? raw_threshold : -0.5f);
    const uint8_t rsel = in.u8();
    const int32_t rate = positive_rate(rsel, in.i32());
    DrcLimiter* d;
    {
        ArmedAllocations guard(0, kAllocationCap);
        d = (spk ? spk_drc_limiter_init : drc_limiter_init)(nullptr, threshold_db, rate);
    }
    FUZZ_CHECK(d != nullptr, "limiter construction failed");
    FUZZ_CHECK(d->knee_width == (spk ? 0.5f : 0.45f) && d->sample_rate == rate, "limiter fields");
    // Poles in 0..1 make each smoothing step a blend of the old state and its target. Since the
    // target is never negative, neither are the states, and the gain computed from them cannot
    // exceed 1.
    FUZZ_CHECK(d->attack_coefficient >= 0.0f && d->attack_coefficient <= 1.0f &&
                   d->release_coefficient >= 0.0f && d->release_coefficient <= 1.0f,
               "limiter poles outside 0..1 for a positive rate");
    // Both states live outside the loop over blocks, so the reference carries them across calls as
    // the limiter must.
    float release = 0.0f, attack = 0.0f;
    const int ops = 1 + in.u8() % 8;
    for (int op = 0; op < ops; ++op) {
        const uint8_t sel = in.u8();
        const int32_t count = block_count(sel, in.u16());
        Buf<float> left(count), right(count);
        fill(left.get(), left.size(), sel, rng);
        fill(right.get(), right.size(), sel >> 3, rng);
        // The limiter works in place, so the input is kept both for the reference and for the
        // check against amplification.
        std::vector<float> l(left.get(), left.get() + left.size());
        std::vector<float> r(right.get(), right.get() + right.size());
        (spk ? spk_drc_limiter : drc_limiter)(d, left.get(), right.get(), count);
        const float base = d->threshold - 0.5f * d->knee_width;
        const float inverse = 1.0f / (d->knee_width + d->knee_width);
        for (int32_t i = 0; i < count; ++i) {
            const float a = fabsf(l[i]), b = fabsf(r[i]);
            // The tiny offset keeps the logarithm finite for silence.
            const float peak = (a > b ? a : b) + 2.2250739e-38f;
            // log10 and 10^x in double through the library's own deterministic
            // routines, in the plain per-frame order the limiter documents.
            const float level =
                static_cast<float>(sur::sur_log10(static_cast<double>(peak)) - 4.515449934959718);
            const float over = level - d->threshold;
            float gr;
            if (2.0f * over < -d->knee_width) {
                gr = 0.0f;
            } else if (2.0f * over <= d->knee_width) {
                const float k = level - base;
                // The quadratic meets both straight parts without a jump. With a knee of 0.5 and
                // over = 0.25, k is 0.5 and gr is 0.25 x 1 = 0.25, equal to over; at over = -0.25,
                // k and gr are 0.
                gr = (k * k) * inverse;
            } else {
                gr = over;
            }
            // A larger reduction is taken over at once, while a smaller one is approached
            // gradually: with a coefficient of 0.9, a release of 1 and gr = 0 the next value is
            // 0.9.
            release = gr > release ? gr : gr + (release - gr) * d->release_coefficient;
            // The second stage smooths the result of the first, so it must use the release value
            // just updated in this frame, not the previous one.
            attack = release + (attack - release) * d->attack_coefficient;
            const float gn = static_cast<float>(sur::sur_exp10(-static_cast<double>(attack)));
            const float el = l[i] * gn, er = r[i] * gn;
            FUZZ_CHECK(same(left[i], el) && same(right[i], er),
                       "limiter output differs from the reference");
            // A comparison with NaN is false, so this also rejects NaN output.
            FUZZ_CHECK(fabsf(left[i]) <= fabsf(l[i]) && fabsf(right[i]) <= fabsf(r[i]),
                       "limiter amplified a sample or produced a NaN");
        }
        // Compared after each block, including those with count below 1, where the loop above did
        // not run and the states must be unchanged.
        FUZZ_CHECK(same(d->release_state, release) && same(d->attack_state, attack),
                   "limiter states differ from the reference");
        FUZZ_CHECK(isfinite(release) && isfinite(attack), "limiter state not finite");
    }
    {
        ArmedAllocations guard(0, kAllocationCap);
        (spk ? spk_drc_exit : drc_exit)(d);
    }
    check_clean("drc_exit left memory behind");
}

void fuzz_soft_clipper(Input& in, Rng& rng) {
    const uint8_t flags = in.u8();
    const bool spk = flags & 1;
    const bool in_place = flags & 2;
    // The gain fields are consumed only when their flag is set; otherwise the fixed scales apply
    // and the following fields come earlier in the input.
    const float scale_in = (flags & 4) ? read_gain(in) : 2.4414063e-05f;
    const float scale_out = (flags & 8) ? read_gain(in) * 16384.0f : 16384.0f;
    const uint8_t sel = in.u8();
    const int32_t count = block_count(sel, in.u16());
    // Each frame is two samples. Widening before the multiplication avoids overflow in 32 bits.
    const int64_t n = count > 0 ? 2 * static_cast<int64_t>(count) : 0;
    Buf<float> x(n), y(n);
    fill(x.get(), n, sel, rng);
    std::vector<float> ref(x.get(), x.get() + n);
    float* out = in_place ? x.get() : y.get();
    (spk ? spk_MP_enhance : MP_enhance)(out, x.get(), scale_in, scale_out, count);
    {
        sur::FlushSubnormals flush;
        for (int64_t i = 0; i < n; ++i) {
            float v = ref[i] * scale_in;
            v = 1.0f < v ? 1.0f : v;
            v = -1.0f > v ? -1.0f : v;
            // Computes v * (3 - v * v) one operation at a time to match the rounding. v = 0.5
            // gives 1.375, and the clamped limit v = 1 gives 2, hence the bound of twice
            // scale_out.
            float t = v * v;
            t = 3.0f - t;
            t = v * t;
            ref[i] = t * scale_out;
        }
    }
    FUZZ_CHECK(same_n(out, ref.data(), n), "soft clipper output differs from the reference");
    // NaN is let through because a huge raw gain times 16384 can make scale_out infinite, and a
    // zero sample times infinity is NaN.
    for (int64_t i = 0; i < n; ++i)
        FUZZ_CHECK(fabsf(out[i]) <= 2.0f * fabsf(scale_out) || out[i] != out[i],
                   "soft clipper output beyond 2 x scale_out");
}

void fuzz_harmonics(Input& in, Rng& rng) {
    const uint8_t flags = in.u8();
    const bool spk = flags & 1;
    const bool in_place = flags & 2;
    const uint8_t rsel = in.u8();
    const int32_t rate = positive_rate(rsel, in.i32());
    const uint8_t fsel = in.u8();
    const int32_t frames = block_count(fsel, in.u16());
    HarmonicGenerator* h;
    {
        ArmedAllocations guard(0, kAllocationCap);
        h = (spk ? spk_harm_gener_init : harm_gener_init)(nullptr, rate, frames);
    }
    FUZZ_CHECK(h != nullptr, "harmonic generator construction failed");
    // The block length is fixed at construction and later calls take no count, so a length of 0 or
    // less must be stored as given and make each call do nothing.
    FUZZ_CHECK(h->frame_length == frames && h->sample_rate == rate && h->envelope == 0.0f,
               "harmonic generator fields");
    // The envelope persists over the calls, like the record's own.
    float envelope = 0.0f;
    const int ops = 1 + in.u8() % 8;
    for (int op = 0; op < ops; ++op) {
        const uint8_t sel = in.u8();
        Buf<float> x(frames), y(frames);
        fill(x.get(), x.size(), sel, rng);
        std::vector<float> ref(x.get(), x.get() + x.size());
        float* out = in_place ? x.get() : y.get();
        (spk ? spk_harmonic_generation : harmonic_generation)(h, x.get(), out);
        for (int64_t i = 0; i < x.size(); ++i) {
            // The spk_ version scales the input first, and the scaled value feeds both the
            // envelope and the output product.
            const float xi = spk ? ref[i] * 1.1885f : ref[i];
            const float a = fabsf(xi);
            // Each coefficient is the share of the distance to the level that remains after a
            // sample. With an attack coefficient of 0.9, an envelope of 0 and a level of 100, the
            // next envelope is 100 - 100 x 0.9 = 10.
            if (a > envelope)
                envelope = a - (a - envelope) * h->attack_coefficient;
            else
                envelope = a + (envelope - a) * h->release_coefficient;
            // The envelope already includes the current sample. No flush mode is set in this
            // function, so the reference runs in the processor's own mode.
            ref[i] = (envelope * 3.0517578e-05f - h->offset) * xi;
        }
        FUZZ_CHECK(same_n(out, ref.data(), x.size()), "harmonic output differs from the reference");
        FUZZ_CHECK(same(h->envelope, envelope), "harmonic envelope differs from the reference");
    }
    {
        ArmedAllocations guard(0, kAllocationCap);
        (spk ? spk_harm_gener_exit : harm_gener_exit)(h);
    }
    check_clean("harm_gener_exit left memory behind");
}

// ---------------------------------------------------------------------------
// Mixing kernels: every plane of every group checked, written or not.

// Planes of the group argument each kernel takes (0: none).
int group_planes(int which) {
    switch (which) {
        case 6:
            return 4;  // headp_mul_add4_neon: G of 4
        case 7:
            return 4;  // spk_add_mul_neon: X of 2 then Y of 2
        case 8:
            return 2;  // spk_add_mul2_neon: Y of 2
        case 9:
            return 6;  // spk_mul_add1_neon: Y of 6 (X of 2 separate)
        case 10:
            return 4;  // spk_add_neon: X of 2 then Y of 2
        case 11:
            return 6;  // spk_add_mul3_neon: X of 6
        default:
            return 0;
    }
}

void fuzz_mixing(Input& in, Rng& rng) {
    const uint8_t which = in.u8() % 13;
    const uint8_t flags = in.u8();
    const int32_t n = 1 + in.u16() % 700;
    const float g1 = read_gain(in), g2 = read_gain(in);
    const float g3 = read_gain(in), g4 = read_gain(in);
    // Affects only kernels 0 to 2, whose outputs may be the input planes themselves; the others
    // ignore it.
    const bool alias = flags & 1;
    const int64_t nn = n;
    const int k = group_planes(which);
    // Six separate planes, one group of exactly k planes, and for
    // spk_mul_add1_neon a separate group of two.
    Buf<float> p0(nn), p1(nn), p2(nn), p3(nn), p4(nn), p5(nn);
    // Sized for the chosen kernel, so reaching past its last plane leaves the heap block. Kernels
    // without a group get an empty one, and the pair is empty except for kernel 9.
    Buf<float> group(k * nn), pair(which == 9 ? 2 * nn : 0);
    float* p[6] = {p0.get(), p1.get(), p2.get(), p3.get(), p4.get(), p5.get()};
    // Output planes are filled too, so a write to a plane the kernel should leave alone, or a
    // sample it failed to write, shows up in the final comparison.
    for (float* q : p) fill(q, nn, flags >> 1, rng);
    fill(group.get(), k * nn, flags >> 4, rng);
    fill(pair.get(), pair.size(), flags >> 5, rng);
    // The copies are taken before the call, since many kernels update their planes in place.
    std::vector<float> r[6];
    for (int j = 0; j < 6; ++j) r[j].assign(p[j], p[j] + nn);
    std::vector<float> rg(group.get(), group.get() + k * nn);
    std::vector<float> rx(pair.get(), pair.get() + pair.size());
    float* X = group.get();

    switch (which) {
        case 0:
            headp_mul_neon(p[0], alias ? p[0] : p[1], p[2], alias ? p[2] : p[3], g1, n);
            break;
        case 1:
            headp_add_neon(p[0], alias ? p[0] : p[1], p[2], alias ? p[2] : p[3], n);
            break;
        case 2:
            headp_mul_add_neon(p[0], alias ? p[0] : p[1], p[2], alias ? p[2] : p[3], g1, g2, n);
            break;
        case 3:
            headp_add3_neon(p[0], p[1], p[2], p[3], p[4], p[5], n);
            break;
        case 4:
            headp_mul_add2_neon(p[0], p[1], p[2], p[3], g1, n);
            break;
        case 5:
            headp_mul_add3_neon(p[0], p[1], p[2], g1, g2, n);
            break;
        case 6:
            headp_mul_add4_neon(p[0], p[1], X, g1, g2, g3, g4, n);
            break;
        case 7:
            // Both arguments point into one block: planes 0 and 1 are the inputs, and planes 2 and
            // 3 follow directly as the outputs.
            spk_add_mul_neon(X, X + 2 * nn, g1, n);
            break;
        case 8:
            spk_add_mul2_neon(p[0], X, g1, n);
            break;
        case 9:
            spk_mul_add1_neon(pair.get(), X, g1, n);
            break;
        case 10:
            spk_add_neon(X, X + 2 * nn, n);
            break;
        case 11:
            spk_add_mul3_neon(X, g1, n);
            break;
        default:
            spk_mul_add2_neon(p[0], p[1], p[2], g1, g2, n);
            break;
    }

    // The reference, on the copies, per sample in the documented grouping.
    {
        sur::FlushSubnormals flush;
        std::vector<float>& A = r[0];
        std::vector<float>& B = r[1];
        std::vector<float>& C = r[2];
        std::vector<float>& D = r[3];
        std::vector<float>& E = r[4];
        std::vector<float>& F = r[5];
        // Maps plane j and sample i to the flat copy of the group; the returned reference lets the
        // cases below write through it.
        auto g = [&](int j, int64_t i) -> float& { return rg[j * nn + i]; };
        auto x = [&](int j, int64_t i) -> float& { return rx[j * nn + i]; };
        for (int64_t i = 0; i < nn; ++i) {
            switch (which) {
                case 0: {
                    const float oa = A[i] * g1, ob = C[i] * g1;
                    (alias ? A : B)[i] = oa;
                    (alias ? C : D)[i] = ob;
                    break;
                }
                case 1: {
                    // Sum and difference are both computed before either is stored, because with
                    // alias set the first store replaces A[i], which the difference needs.
                    const float s = A[i] + C[i], d = A[i] - C[i];
                    (alias ? A : B)[i] = s;
                    (alias ? C : D)[i] = d;
                    break;
                }
                case 2: {
                    const float pp = A[i] * g1, qq = C[i] * g2;
                    const float s = pp + qq, d = pp - qq;
                    (alias ? A : B)[i] = s;
                    (alias ? C : D)[i] = d;
                    break;
                }
                case 3:
                    // E and F are updated first, and A and B then add the new values: A = 1, C =
                    // 2, E = 3 gives E = 5 and A = 6.
                    E[i] = E[i] + C[i];
                    F[i] = F[i] + D[i];
                    A[i] = A[i] + E[i];
                    B[i] = B[i] + F[i];
                    break;
                case 4:
                    B[i] = B[i] + A[i] * g1;
                    D[i] = D[i] + C[i] * g1;
                    break;
                case 5:
                case 12: {
                    // Kernels 5 and 12 share this formula. The common term is rounded once and
                    // added to both planes.
                    const float common = C[i] * g2;
                    A[i] = A[i] * g1 + common;
                    B[i] = B[i] * g1 + common;
                    break;
                }
                case 6: {
                    // t0 and t1 are formed from the old planes 2 and 3, enter the mix, and then
                    // replace those planes, which makes planes 2 and 3 both input and output.
                    const float t0 = g(0, i) * g3 - g(2, i) * g4;
                    const float t1 = g(1, i) * g3 - g(3, i) * g4;
                    A[i] = A[i] + (g(0, i) * g1 + t0 * g2);
                    B[i] = B[i] + (g(1, i) * g1 + t1 * g2);
                    g(2, i) = t0;
                    g(3, i) = t1;
                    break;
                }
                case 7: {
                    const float s = (g(0, i) + g(1, i)) * g1, d = (g(0, i) - g(1, i)) * g1;
                    g(2, i) = s;
                    g(3, i) = d;
                    break;
                }
                case 8:
                    A[i] = (g(0, i) + g(1, i)) * g1;
                    break;
                case 9: {
                    // The unweighted sum and difference go back to planes 0 and 1, and the pair
                    // receives them with w added and subtracted. Planes 2 to 5 must stay
                    // unchanged.
                    const float s = g(4, i) + g(2, i), d = g(4, i) - g(2, i), w = g(5, i) * g1;
                    x(0, i) = s + w;
                    x(1, i) = d - w;
                    g(0, i) = s;
                    g(1, i) = d;
                    break;
                }
                case 10:
                    g(0, i) = g(0, i) + g(2, i);
                    g(1, i) = g(1, i) + g(3, i);
                    break;
                case 11:
                    // Planes 2 and 3 come first because planes 0 and 1 use their new values: with
                    // plane 0 = 1, plane 2 = 5, plane 4 = 2 and g1 = 0.5, plane 2 becomes 3 and
                    // plane 0 becomes 2.5.
                    g(2, i) = g(2, i) - g(4, i);
                    g(3, i) = g(3, i) - g(5, i);
                    g(0, i) = g(0, i) + g(2, i) * g1;
                    g(1, i) = g(1, i) + g(3, i) * g1;
                    break;
                default:
                    break;
            }
        }
    }
    // All six planes are compared for each kernel, including those it was never given.
    for (int j = 0; j < 6; ++j)
        FUZZ_CHECK(same_n(p[j], r[j].data(), nn), "mixing kernel plane differs from the reference");
    FUZZ_CHECK(same_n(group.get(), rg.data(), k * nn),
               "mixing kernel group differs from the reference");
    FUZZ_CHECK(same_n(pair.get(), rx.data(), pair.size()),
               "mixing kernel pair differs from the reference");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t which = in.u8();
    // The seed depends on the input's size and first byte alone, so changing a later field of an
    // input does not change the sequence the generator produces.
    Rng rng(static_cast<uint64_t>(size) * 0x51 + which);
    // Checked before anything is built, so a leftover from the previous input is not blamed on
    // this one.
    FUZZ_CHECK(alloc_guard::live() == 0, "blocks left over from an earlier input");
    // Selectors ending in 8 and 9 both fall to the mixing kernels, which gives their 13 variants a
    // double share of the inputs.
    switch (which % 10) {
        case 0:
            fuzz_bands(in, rng);
            break;
        case 1:
            fuzz_custom_record(in, rng);
            break;
        case 2:
            fuzz_designers(in, rng);
            break;
        case 3:
            fuzz_delay(in, rng);
            break;
        case 4:
            fuzz_allpass(in, rng);
            break;
        case 5:
            fuzz_limiter(in, rng);
            break;
        case 6:
            fuzz_soft_clipper(in, rng);
            break;
        case 7:
            fuzz_harmonics(in, rng);
            break;
        default:
            fuzz_mixing(in, rng);
            break;
    }
    return 0;
}
