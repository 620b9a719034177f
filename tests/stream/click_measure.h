// Click measurement: the energy above 8 kHz of a stream's output on a
// steady 1 kHz tone at -20 dBFS, in 20 ms windows after a change, against
// the two steady states (the old setting held throughout, and the new one).
#ifndef QUORL_TEST_CLICK_MEASURE_H
#define QUORL_TEST_CLICK_MEASURE_H

#include <math.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "stream/stream_support.h"

namespace streamtest {

// Sixth-order Butterworth high-pass at 8 kHz (three biquads, double
// precision): 1 kHz is 108 dB down.
inline std::vector<double> high_pass_8k(const std::vector<double>& x, int32_t rate) {
    std::vector<double> y(x);
    const double pi = 3.141592653589793;
    const double k = tan(pi * 8000.0 / rate);
    for (int stage = 0; stage < 3; ++stage) {
        const double q = 1.0 / (2.0 * sin(pi * (2.0 * stage + 1.0) / 12.0));
        const double norm = 1.0 / (1.0 + k / q + k * k);
        const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
        const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
        double s1 = 0.0, s2 = 0.0;
        for (double& v : y) {
            const double in = v;
            const double out = b0 * in + s1;
            s1 = b1 * in - a1 * out + s2;
            s2 = b2 * in - a2 * out;
            v = out;
        }
    }
    return y;
}

struct ClickRun {
    int32_t rate, block, engine;
    bool use_float;
};

// The stereo tone: left sin, right sin 90 degrees later, so the side signal
// is as strong as the mid.
inline std::vector<float> tone(int64_t frames, int32_t rate) {
    std::vector<float> v(2 * static_cast<size_t>(frames));
    const double a = 0.1;  // -20 dBFS
    for (int64_t i = 0; i < frames; ++i) {
        const double w = 2.0 * 3.141592653589793 * 1000.0 * static_cast<double>(i) / rate;
        v[2 * i] = static_cast<float>(a * sin(w));
        v[2 * i + 1] = static_cast<float>(a * cos(w));
    }
    return v;
}

// Runs the tone through a stream: `before` before the first frame, `change`
// at frame `at` (a block boundary); the output, both channels summed in
// power, high-passed, as energy per frame (in 16-bit steps squared).
inline std::vector<double> hf_energy(const ClickRun& run, int64_t frames, int64_t at,
                                     const std::function<void(QuorlStream*)>& before,
                                     const std::function<void(QuorlStream*)>& change) {
    const std::vector<float> in = tone(frames, run.rate);
    std::vector<int16_t> pcm_in(in.size()), pcm_out(in.size());
    for (size_t i = 0; i < in.size(); ++i) pcm_in[i] = static_cast<int16_t>(lrint(in[i] * 32768.0));
    std::vector<float> out(in.size());
    QuorlStream* s = make_stream(run.rate, run.engine, run.block, QUORL_STREAM_LATENCY_BLOCK);
    if (before) before(s);
    int64_t done = 0;
    const int32_t chunk = 64;
    while (done < frames) {
        if (done == at && change) change(s);
        int64_t k = chunk;
        if (done < at && done + k > at) k = at - done;
        if (done + k > frames) k = frames - done;
        if (run.use_float)
            quorl_stream_process_f32(s, in.data() + 2 * done, out.data() + 2 * done,
                                     static_cast<int32_t>(k));
        else
            quorl_stream_process_s16(s, pcm_in.data() + 2 * done, pcm_out.data() + 2 * done,
                                     static_cast<int32_t>(k));
        done += k;
    }
    quorl_stream_destroy(s);
    std::vector<double> l(frames), r(frames);
    for (int64_t i = 0; i < frames; ++i) {
        l[i] = run.use_float ? out[2 * i] * 32768.0 : pcm_out[2 * i];
        r[i] = run.use_float ? out[2 * i + 1] * 32768.0 : pcm_out[2 * i + 1];
    }
    l = high_pass_8k(l, run.rate);
    r = high_pass_8k(r, run.rate);
    std::vector<double> e(frames);
    for (int64_t i = 0; i < frames; ++i) e[i] = l[i] * l[i] + r[i] * r[i];
    return e;
}

inline double window_sum(const std::vector<double>& e, int64_t start, int64_t length) {
    double sum = 0.0;
    for (int64_t i = start; i < start + length && i < static_cast<int64_t>(e.size()); ++i)
        sum += e[i];
    return sum;
}

}  // namespace streamtest

#endif
