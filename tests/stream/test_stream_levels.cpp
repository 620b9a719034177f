// Level at the construction defaults, measured as a new user would hear it,
// and what the input gain does for the limiter. The figures are recorded
// (and stated in the README); the checks only keep them in their range.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "headphone/headphone_engine.h"
#include "speaker/speaker_engine.h"
#include "stream/stream_support.h"

namespace {

const double kPi = 3.141592653589793;

// "Ordinary music": a chord of three voices with harmonics over a bass line
// and some noise, about -17 dBFS RMS, the channels partly apart.
std::vector<int16_t> ordinary(int32_t rate, int64_t frames) {
    testsig::Rng r(3);
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    const double voices[] = {220.0, 277.18, 329.63};
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double l = 2500.0 * sin(2 * kPi * 55.0 * t) + 1200.0 * sin(2 * kPi * 110.0 * t);
        double rr = l;
        for (int k = 0; k < 3; ++k)
            for (int h = 1; h <= 4; ++h) {
                const double a = 900.0 / h * (1.0 + 0.5 * sin(2 * kPi * 0.7 * t + k));
                const double x = a * sin(2 * kPi * voices[k] * h * t + k * h);
                l += k == 0 ? 1.3 * x : 0.8 * x;
                rr += k == 2 ? 1.3 * x : 0.8 * x;
            }
        v[2 * i] = static_cast<int16_t>(lrint(2.0 * l) + r.range(1000));
        v[2 * i + 1] = static_cast<int16_t>(lrint(2.0 * rr) + r.range(1000));
    }
    return v;
}

// "Bass-heavy music", mastered loud: a kick-like 50 Hz burst every half
// second and a 70 Hz bass line under a quieter top, about -9 dBFS RMS with
// peaks near full scale.
std::vector<int16_t> bass_heavy(int32_t rate, int64_t frames) {
    testsig::Rng r(4);
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double beat = fmod(t, 0.5);
        const double kick = 16000.0 * exp(-beat * 8.0) * sin(2 * kPi * 50.0 * beat);
        const double line = 10000.0 * sin(2 * kPi * 70.0 * t);
        const double top = 2500.0 * sin(2 * kPi * 880.0 * t);
        const double l = kick + line + top + r.range(1500), rr = kick + line - top + r.range(1500);
        v[2 * i] = static_cast<int16_t>(fmax(-32768.0, fmin(32767.0, l)));
        v[2 * i + 1] = static_cast<int16_t>(fmax(-32768.0, fmin(32767.0, rr)));
    }
    return v;
}

double rms_db(const std::vector<int16_t>& v, size_t from) {
    double e = 0.0;
    for (size_t i = from; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
    return 10.0 * log10(e / static_cast<double>(v.size() - from));
}

// The stream's output level change (dB RMS) at its defaults.
double level_change(int32_t engine, const std::vector<int16_t>& in, int32_t rate) {
    QuorlStream* s = streamtest::make_stream(rate, engine, 256, QUORL_STREAM_LATENCY_ZERO);
    std::vector<int16_t> out(in.size());
    quorl_stream_process_s16(s, in.data(), out.data(), static_cast<int32_t>(in.size() / 2));
    quorl_stream_destroy(s);
    const size_t skip = 2 * static_cast<size_t>(rate / 2);  // the first half second
    return rms_db(out, skip) - rms_db(in, skip);
}

// Share of blocks whose limiter holds the level down by more than 1 dB,
// and the deepest reduction (dB), with the given input gain ahead of the
// engine (as the stream applies it).
struct Limiting {
    double share, deepest_db;
};

template <typename Engine>
Limiting limiting(Engine* e, void (*entry)(Engine*, const int16_t*, int16_t*, int32_t),
                  const std::vector<int16_t>& in, double gain_db) {
    const float g = static_cast<float>(pow(10.0, gain_db / 20.0));
    std::vector<int16_t> scaled(in.size()), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) scaled[i] = static_cast<int16_t>(lrintf(in[i] * g));
    int64_t blocks = 0, limited = 0;
    double deepest = 0.0;
    for (size_t at = 0; at + 512 <= in.size(); at += 512) {
        entry(e, scaled.data() + at, out.data() + at, 512);
        ++blocks;
        const double db = 20.0 * e->limiter->attack_state;
        if (db > 1.0) ++limited;
        deepest = fmax(deepest, db);
    }
    return Limiting{static_cast<double>(limited) / static_cast<double>(blocks), deepest};
}

TEST(StreamLevels, DefaultsAndInputGain) {
    const int32_t rate = 48000;
    const std::vector<int16_t> music = ordinary(rate, 3 * rate);
    const std::vector<int16_t> bass = bass_heavy(rate, 3 * rate);
    const double hp = level_change(QUORL_STREAM_ENGINE_HEADPHONE, music, rate);
    const double spk = level_change(QUORL_STREAM_ENGINE_SPEAKER, music, rate);
    const double hp_bass = level_change(QUORL_STREAM_ENGINE_HEADPHONE, bass, rate);
    const double spk_bass = level_change(QUORL_STREAM_ENGINE_SPEAKER, bass, rate);
    RecordProperty("input_rms_dbfs_music", std::to_string(rms_db(music, 0) - 90.309));
    RecordProperty("input_rms_dbfs_bass", std::to_string(rms_db(bass, 0) - 90.309));
    RecordProperty("headphone_music_db", std::to_string(hp));
    RecordProperty("speaker_music_db", std::to_string(spk));
    RecordProperty("headphone_bass_db", std::to_string(hp_bass));
    RecordProperty("speaker_bass_db", std::to_string(spk_bass));

    for (double gain : {0.0, -6.0}) {
        HeadphoneEngine* h = headp_process_init(nullptr, rate, 2, 256);
        SpeakerEngine* k = spk_process_init(nullptr, rate, 2, 256);
        const Limiting hl = limiting(h, headp_surround_pro_in_out, bass, gain);
        const Limiting kl = limiting(k, spk_surround_pro_in_out, bass, gain);
        headp_process_exit(h);
        spk_process_exit(k);
        const std::string g = "_at_" + std::to_string(static_cast<int>(gain)) + "_dB";
        RecordProperty("headphone_bass_limited_share" + g, std::to_string(hl.share));
        RecordProperty("headphone_bass_deepest_reduction" + g, std::to_string(hl.deepest_db));
        RecordProperty("speaker_bass_limited_share" + g, std::to_string(kl.share));
        RecordProperty("speaker_bass_deepest_reduction" + g, std::to_string(kl.deepest_db));
    }
    // Ranges only: both engines raise ordinary music, neither by more than 12 dB.
    EXPECT_GT(hp, 0.0);
    EXPECT_GT(spk, 0.0);
    EXPECT_LT(hp, 12.0);
    EXPECT_LT(spk, 12.0);
}

}  // namespace
