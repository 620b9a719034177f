// Parametric second-order designers: Butterworth low/high-pass, resonant
// high-pass, first-order shelves, second-order shelves and peaking filter.
//
// Every record owns a[3], b[3] and state[4]. The arithmetic is pinned down
// operation by operation so the coefficients come out bit-identical on every
// target: `float` marks a quantity rounded to single precision, `double` one
// kept in double; a float entering a double expression is widened exactly,
// and the parentheses are the order of the sums.
#include <math.h>

#include "api/sur_alloc.h"
#include "filters/iir_filter.h"
#include "filters/redesign.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfLn2 = 0.34657359027997264;

// b0 b1 b2 / a0 a1 a2 as computed, before they are stored.
struct Coefficients {
    float b0, b1, b2, a0, a1, a2;
};

// Zeroed order-2 record owning a[3], b[3], state[4]; null, with nothing
// left allocated, when memory runs out.
IirFilter* make_record(int32_t frame_length) {
    IirFilter* f = sur_calloc_array<IirFilter>(1);
    if (!f) return nullptr;
    f->frame_length = frame_length;
    f->shared_coefficients = 0;
    f->order = 2;
    f->channels = 2;
    float* a = sur_calloc_array<float>(3);
    f->a = a;
    float* b = a ? sur_calloc_array<float>(3) : nullptr;
    f->b = b;
    f->state = b ? sur_calloc_array<float>(4) : nullptr;
    if (!f->state) {
        iir_filter_free(f);
        return nullptr;
    }
    return f;
}

IirFilter* store(IirFilter* f, const Coefficients& c) {
    if (!f) return nullptr;
    float* a = const_cast<float*>(f->a);
    float* b = const_cast<float*>(f->b);
    a[0] = c.a0;
    a[1] = c.a1;
    a[2] = c.a2;
    b[0] = c.b0;
    b[1] = c.b1;
    b[2] = c.b2;
    return f;
}

// K = tan(pi f / fs), evaluated in double, kept in single precision.
float warp(float frequency, int32_t sample_rate) {
    return static_cast<float>(tan((static_cast<double>(frequency) * kPi) / static_cast<double>(sample_rate)));
}

// 10^(exponent_db / 20) with the exponent formed in single precision.
float db_to_gain(float gain_db) {
    const float exponent = gain_db / 20.0f;
    return static_cast<float>(pow(10.0, static_cast<double>(exponent)));
}

// Butterworth (Q = 1/sqrt 2): type 0 low-pass, 2 high-pass, -3.01 dB at
// `frequency`; any other type leaves every coefficient zero.
Coefficients butterworth(float frequency, int32_t sample_rate, int32_t type) {
    Coefficients c{};
    if (type != 0 && type != 2) return c;
    const float k = warp(frequency, sample_rate);
    const float k2 = k * k;
    const double d = ((kSqrt2 * k) + 1.0) + k2;
    const float a1 = (k2 - 1.0f) + (k2 - 1.0f);
    const double a2 = k2 + (1.0 - kSqrt2 * k);
    double b0, b1;
    if (type == 0) {
        b0 = k2;
        b1 = (k + k) * k;  // formed in single precision
    } else {
        b0 = 1.0;
        b1 = -2.0;
    }
    c.b0 = static_cast<float>(b0 / d);
    c.b1 = static_cast<float>(b1 / d);
    c.b2 = static_cast<float>(b0 / d);
    c.a0 = 1.0f;
    c.a1 = static_cast<float>(a1 / d);
    c.a2 = static_cast<float>(a2 / d);
    return c;
}

// High-pass with a resonance at `frequency`; the bandwidth enters through a
// sine (not the hyperbolic sine), so a smaller bandwidth resonates more.
Coefficients resonant_high_pass(float frequency, int32_t sample_rate, float bandwidth) {
    const float w0 = static_cast<float>((static_cast<double>(frequency) * kTwoPi) / static_cast<double>(sample_rate));
    const float sw = static_cast<float>(sin(static_cast<double>(w0)));
    const float cw = static_cast<float>(cos(static_cast<double>(w0)));
    const double spread = (static_cast<double>(w0) * (static_cast<double>(bandwidth) * kHalfLn2)) / sw;
    const float alpha = static_cast<float>(static_cast<double>(sw) * sin(spread));
    const float g = static_cast<float>(1.0 / (static_cast<double>(alpha) + 1.0));
    const double cw1 = static_cast<double>(cw) + 1.0;
    Coefficients c{};
    c.b0 = static_cast<float>((g * cw1) * 0.5);
    c.b1 = static_cast<float>(-(cw1 * g));
    c.b2 = c.b0;
    c.a0 = 1.0f;
    c.a1 = static_cast<float>((-static_cast<double>(g)) * (static_cast<double>(cw) + static_cast<double>(cw)));
    c.a2 = static_cast<float>((-static_cast<double>(g)) * (static_cast<double>(alpha) - 1.0));
    return c;
}

// First-order shelf from a first-order allpass with coefficient c, all in
// single precision; V below 1 for a cut. Type 0 low shelf, 2 high shelf.
Coefficients first_order_shelf(float frequency, int32_t sample_rate, float gain_db, int32_t type) {
    Coefficients r{};
    if (type != 0 && type != 2) return r;
    const float k = warp(frequency, sample_rate);
    const float v = db_to_gain(gain_db);
    const float h0 = (v - 1.0f) * 0.5f;
    float c;
    if (gain_db > 0.0f) {
        c = (k - 1.0f) / (k + 1.0f);
    } else if (type == 0) {
        c = (k - v) / (k + v);
    } else {
        c = (v * k - 1.0f) / (v * k + 1.0f);
    }
    if (type == 0) {
        r.b0 = (h0 + 1.0f) + c * h0;
        r.b1 = (c + c * h0) + h0;
    } else {
        r.b0 = (h0 + 1.0f) - c * h0;
        r.b1 = (c + c * h0) - h0;
    }
    r.b2 = 0.0f;
    r.a0 = 1.0f;
    r.a1 = c;
    r.a2 = 0.0f;
    return r;
}

// Second-order shelves. V >= 1 always; a cut inverts the boost of the same
// size. R = sqrt(2V) and every product with sqrt 2, R or T = sqrt(2/V), the
// sums holding one and every division are double; the brackets doubled by
// 2*(...) are single-precision sums of the bracket with itself.
Coefficients second_order_shelf(float k, float v, bool cut, int32_t type) {
    const float k2 = k * k;
    const double r = sqrt(static_cast<double>(v + v));
    const double rk = r * k;
    const double sk = kSqrt2 * k;
    const float k2m1 = k2 - 1.0f;
    const float twice_k2m1 = k2m1 + k2m1;
    Coefficients c{};
    c.a0 = 1.0f;
    if (type == 0 && !cut) {
        const double d = (sk + 1.0) + k2;
        const float vkk1 = (v * k) * k - 1.0f;
        const float vk2 = v * k2;
        c.b0 = static_cast<float>(((1.0 + rk) + vk2) / d);
        c.b1 = static_cast<float>(static_cast<double>(vkk1 + vkk1) / d);
        c.b2 = static_cast<float>((vk2 + (1.0 - rk)) / d);
        c.a1 = static_cast<float>(twice_k2m1 / d);
        c.a2 = static_cast<float>((k2 + (1.0 - sk)) / d);
    } else if (type == 0) {
        const float vk2 = v * k2;
        const double e = (1.0 + rk) + vk2;
        const float vk21 = vk2 - 1.0f;
        c.b0 = static_cast<float>(((sk + 1.0) + k2) / e);
        c.b1 = static_cast<float>(twice_k2m1 / e);
        c.b2 = static_cast<float>((k2 + (1.0 - sk)) / e);
        c.a1 = static_cast<float>(static_cast<double>(vk21 + vk21) / e);
        c.a2 = static_cast<float>(((1.0 - rk) + vk2) / e);
    } else if (!cut) {
        const double d = (sk + 1.0) + k2;
        const float k2v = k2 - v;
        c.b0 = static_cast<float>(((v + rk) + k2) / d);
        c.b1 = static_cast<float>(static_cast<double>(k2v + k2v) / d);
        c.b2 = static_cast<float>((k2 + (v - rk)) / d);
        c.a1 = static_cast<float>(twice_k2m1 / d);
        c.a2 = static_cast<float>((k2 + (1.0 - sk)) / d);
    } else {
        const double e = k2 + (v + rk);
        const float w = k2 / v;
        const double t = sqrt(static_cast<double>(2.0f / v));
        const double tk = t * k;
        const double f = (1.0 + tk) + w;
        const float w1 = w - 1.0f;
        c.b0 = static_cast<float>(((sk + 1.0) + k2) / e);
        c.b1 = static_cast<float>(twice_k2m1 / e);
        c.b2 = static_cast<float>((k2 + (1.0 - sk)) / e);
        c.a1 = static_cast<float>(static_cast<double>(w1 + w1) / f);
        c.a2 = static_cast<float>((w + (1.0 - tk)) / f);
    }
    return c;
}

// Peaking filter, all in single precision: gain V (or 1/V for a cut) at
// `frequency`, Q = frequency / bandwidth_hz, unity at 0 Hz and Nyquist.
Coefficients peaking(float k, float v, bool cut, float frequency, float bandwidth_hz) {
    const float k2 = k * k;
    const float q_factor = frequency / bandwidth_hz;
    const float p = v / q_factor;
    const float q = 1.0f / q_factor;
    const float mid = (k2 - 1.0f) + (k2 - 1.0f);
    Coefficients c{};
    c.a0 = 1.0f;
    if (!cut) {
        const float d = k2 + ((q * k) + 1.0f);
        c.b0 = (((p * k) + 1.0f) + k2) / d;
        c.b2 = (k2 + (1.0f - p * k)) / d;
        c.a2 = (k2 + (1.0f - q * k)) / d;
        c.a1 = mid / d;
    } else {
        const float e = k2 + ((p * k) + 1.0f);
        c.b0 = (((q * k) + 1.0f) + k2) / e;
        c.b2 = (k2 + (1.0f - q * k)) / e;
        c.a2 = (k2 + (1.0f - p * k)) / e;
        c.a1 = mid / e;
    }
    c.b1 = c.a1;
    return c;
}

Coefficients second_order(float frequency, int32_t sample_rate, float gain_db, int32_t type,
                          float bandwidth_hz) {
    if (type < 0 || type > 2) return Coefficients{};
    const float k = warp(frequency, sample_rate);
    const bool cut = gain_db < 0.0f;
    const float v = db_to_gain(cut ? -gain_db : gain_db);
    if (type == 1) return peaking(k, v, cut, frequency, bandwidth_hz);
    return second_order_shelf(k, v, cut, type);
}

IirFilter* design_butterworth(float frequency, int32_t sample_rate, int32_t frame_length, int32_t type) {
    return store(make_record(frame_length), butterworth(frequency, sample_rate, type));
}

IirFilter* design_resonant(float frequency, int32_t sample_rate, float bandwidth, int32_t frame_length) {
    return store(make_record(frame_length), resonant_high_pass(frequency, sample_rate, bandwidth));
}

IirFilter* design_first_order(float frequency, int32_t sample_rate, float gain_db, int32_t frame_length,
                              int32_t type) {
    return store(make_record(frame_length), first_order_shelf(frequency, sample_rate, gain_db, type));
}

IirFilter* design_second_order(float frequency, int32_t sample_rate, float gain_db, int32_t frame_length,
                               int32_t type, float bandwidth_hz) {
    return store(make_record(frame_length),
                 second_order(frequency, sample_rate, gain_db, type, bandwidth_hz));
}

bool finite_coefficients(const Coefficients& c) {
    return isfinite(c.a0) && isfinite(c.a1) && isfinite(c.a2) && isfinite(c.b0) &&
           isfinite(c.b1) && isfinite(c.b2);
}

// Writes a design into an existing record that owns its order-2 arrays.
bool store_in_place(IirFilter* f, const Coefficients& c) {
    if (!f || f->shared_coefficients || f->order != 2 || !finite_coefficients(c)) return false;
    store(f, c);
    return true;
}

}  // namespace

namespace sur {

bool redesign_second_order(IirFilter* filter, float frequency, int32_t sample_rate, float gain_db,
                           int32_t type, float bandwidth_hz) {
    return store_in_place(filter,
                          second_order(frequency, sample_rate, gain_db, type, bandwidth_hz));
}

bool redesign_first_order_shelf(IirFilter* filter, float frequency, int32_t sample_rate,
                                float gain_db, int32_t type) {
    return store_in_place(filter, first_order_shelf(frequency, sample_rate, gain_db, type));
}

}  // namespace sur

extern "C" {

SUR_API IirFilter* filter_design(IirFilter* /*previous*/, float frequency, int32_t sample_rate,
                                 int32_t frame_length, int32_t type) {
    return design_butterworth(frequency, sample_rate, frame_length, type);
}
SUR_API IirFilter* spk_filter_design(IirFilter* /*previous*/, float frequency, int32_t sample_rate,
                                     int32_t frame_length, int32_t type) {
    return design_butterworth(frequency, sample_rate, frame_length, type);
}

SUR_API IirFilter* high_pass_filter(IirFilter* /*previous*/, float frequency, int32_t sample_rate,
                                    float bandwidth, int32_t frame_length) {
    return design_resonant(frequency, sample_rate, bandwidth, frame_length);
}
SUR_API IirFilter* spk_high_pass_filter(IirFilter* /*previous*/, float frequency, int32_t sample_rate,
                                        float bandwidth, int32_t frame_length) {
    return design_resonant(frequency, sample_rate, bandwidth, frame_length);
}

SUR_API IirFilter* first_order_hf_shelving_design(IirFilter* /*previous*/, float frequency,
                                                  int32_t sample_rate, float gain_db,
                                                  int32_t frame_length, int32_t type) {
    return design_first_order(frequency, sample_rate, gain_db, frame_length, type);
}
SUR_API IirFilter* spk_first_order_hf_shelving_design(IirFilter* /*previous*/, float frequency,
                                                      int32_t sample_rate, float gain_db,
                                                      int32_t frame_length, int32_t type) {
    return design_first_order(frequency, sample_rate, gain_db, frame_length, type);
}

SUR_API IirFilter* second_order_filter_design(IirFilter* /*previous*/, float frequency,
                                              int32_t sample_rate, float gain_db,
                                              int32_t frame_length, int32_t type,
                                              float bandwidth_hz) {
    return design_second_order(frequency, sample_rate, gain_db, frame_length, type, bandwidth_hz);
}
SUR_API IirFilter* spk_second_order_filter_design(IirFilter* /*previous*/, float frequency,
                                                  int32_t sample_rate, float gain_db,
                                                  int32_t frame_length, int32_t type,
                                                  float bandwidth_hz) {
    return design_second_order(frequency, sample_rate, gain_db, frame_length, type, bandwidth_hz);
}

}  // extern "C"
