// Test helper for the desktop host tests: writes the test signal and
// checks what a host made of it against the library driven directly.
//
//   desktop_audio generate OUT.wav RATE SECONDS float|pcm16
//       A deterministic stereo signal of 16-bit sample values (stored as
//       float k/32768 or as 16-bit PCM): tones that move, a noise band and
//       silence-free transients, different in the two channels.
//   desktop_audio compare IN.wav OUT.wav [options]
//       --mode M --space S --bass B --definition D   the plugin's controls
//       --enabled 0|1     bypass: the reference is then the dry input
//       --latency L       the latency the plugin reported (frames)
//       --check exact     OUT (as 16-bit, by the block entry's rounding
//                         rule when it is float) is the library's output
//                         delayed by L, bit for bit, after L silent frames
//       --check step      for hosts that write 16-bit files with their own
//                         rounding (applyplugin): as exact, but a sample
//                         may be one step from the library's
//       --check corr=C    OUT holds the library's output somewhere (the
//                         lag is found); every channel's correlation >= C
//                         over all but the last 8192 frames
//   Prints one line of findings; exits 0 when the check holds, 1 when not,
//   2 on bad use or unreadable files.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorl_surround.h"

namespace {

constexpr int32_t kBlock = 256;  // the plugins' internal block

int usage(const char* why) {
    std::fprintf(stderr, "desktop_audio: %s\n", why);
    return 2;
}

// The block entry's rule: round half away from zero, saturate to 16 bits.
int16_t to_pcm(double x) {
    if (std::isnan(x)) return 0;
    const double r = x > 0.0 ? x + 0.5 : x - 0.5;
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(r);
}

struct Audio {
    int rate = 0;
    int channels = 0;
    bool is_float = false;
    std::vector<int16_t> pcm;  // interleaved
};

bool read_audio(const char* path, Audio& a, bool require_exact_16) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "desktop_audio: cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    a.rate = info.samplerate;
    a.channels = info.channels;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    a.is_float = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    const size_t n = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels);
    a.pcm.assign(n, 0);
    bool ok = true;
    if (a.is_float) {
        std::vector<double> x(n);
        sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        const sf_count_t got = sf_readf_double(f, x.data(), info.frames);
        a.pcm.resize(static_cast<size_t>(got) * info.channels);
        for (size_t i = 0; i < a.pcm.size(); ++i) {
            const double s = x[i] * 32768.0;
            if (require_exact_16 && s != std::floor(s)) {
                std::fprintf(stderr, "desktop_audio: %s sample %zu is not a 16-bit value\n",
                             path, i);
                ok = false;
                break;
            }
            a.pcm[i] = to_pcm(s);
        }
    } else if (sub == SF_FORMAT_PCM_16) {
        const sf_count_t got = sf_readf_short(f, a.pcm.data(), info.frames);
        a.pcm.resize(static_cast<size_t>(got) * info.channels);
    } else {
        std::fprintf(stderr, "desktop_audio: %s is neither float nor 16-bit PCM\n", path);
        ok = false;
    }
    sf_close(f);
    return ok;
}

// Deterministic test material in 16-bit values, peaks near -6 dBFS.
int generate(const char* path, int rate, double seconds, bool as_float) {
    const int64_t frames = static_cast<int64_t>(seconds * rate);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    uint32_t seed = 0x2545f491u;
    double lp_l = 0.0, lp_r = 0.0;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0) - 0.5;
        lp_l += 0.05 * (noise - lp_l);
        lp_r += 0.11 * (noise - lp_r);
        const double sweep = std::sin(2.0 * M_PI * (200.0 * t + 900.0 * t * t));
        const double env = 0.5 + 0.5 * std::sin(2.0 * M_PI * 1.3 * t);
        const double beat = std::fmod(t, 0.25) < 0.01 ? 0.3 * std::sin(2.0 * M_PI * 3000.0 * t) : 0.0;
        const double l = 0.25 * std::sin(2.0 * M_PI * 110.0 * t) + 0.12 * env * sweep +
                         0.6 * lp_l + beat;
        const double r = 0.2 * std::sin(2.0 * M_PI * 440.0 * t + 0.7) + 0.1 * env * sweep +
                         0.5 * lp_r - 0.5 * beat + 0.05 * std::sin(2.0 * M_PI * 7000.0 * t);
        pcm[2 * i] = to_pcm(l * 32768.0 * 0.9);
        pcm[2 * i + 1] = to_pcm(r * 32768.0 * 0.9);
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "desktop_audio: cannot write %s\n", path);
        return 2;
    }
    if (as_float) {
        std::vector<float> x(pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i) x[i] = static_cast<float>(pcm[i]) / 32768.0f;
        sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        sf_writef_float(f, x.data(), frames);
    } else {
        sf_writef_short(f, pcm.data(), frames);
    }
    sf_close(f);
    return 0;
}

// The library on whole blocks, the tail padded with silence; the result
// has as many frames as the input.
std::vector<int16_t> reference(const Audio& in, int mode, double space, double bass,
                               double definition) {
    EffectHandle* h = process_init(nullptr, in.rate, 2, kBlock, mode);
    if (h == nullptr) {
        std::fprintf(stderr, "desktop_audio: process_init failed\n");
        std::exit(2);
    }
    set_space(h, space);
    set_bass(h, bass);
    set_defintion(h, definition);
    const size_t frames = in.pcm.size() / 2;
    const size_t blocks = (frames + kBlock - 1) / kBlock;
    std::vector<int16_t> x(blocks * kBlock * 2, 0), y(x.size(), 0);
    std::copy(in.pcm.begin(), in.pcm.end(), x.begin());
    for (size_t b = 0; b < blocks; ++b) {
        surround_pro_in_out(h, x.data() + b * kBlock * 2, y.data() + b * kBlock * 2, kBlock * 2);
    }
    process_exit(h);
    y.resize(in.pcm.size());
    return y;
}

double correlation(const std::vector<int16_t>& a, size_t a0, const std::vector<int16_t>& b,
                   size_t b0, size_t frames, int ch) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = a[2 * (a0 + i) + ch], y = b[2 * (b0 + i) + ch];
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
    }
    const double n = static_cast<double>(frames);
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return (va > 0 && vb > 0) ? cov / std::sqrt(va * vb) : 0.0;
}

size_t first_sound(const std::vector<int16_t>& x, int threshold) {
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > threshold) return i / 2;
    }
    return x.size() / 2;
}

int compare(int argc, char** argv) {
    if (argc < 4) return usage("compare IN.wav OUT.wav [options]");
    int mode = 1, enabled = 1;
    double space = 0.4902f, bass = 0.4609f, definition = 0.5f, min_corr = 0.999;
    long latency = 0;
    std::string check = "exact";
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--mode") mode = std::atoi(v);
        // Control ports are single precision: the plugin hands the stream
        // the float nearest the value, and so does the reference.
        else if (k == "--space") space = static_cast<float>(std::atof(v));
        else if (k == "--bass") bass = static_cast<float>(std::atof(v));
        else if (k == "--definition") definition = static_cast<float>(std::atof(v));
        else if (k == "--enabled") enabled = std::atoi(v);
        else if (k == "--latency") latency = std::atol(v);
        else if (k == "--check") check = v;
        else return usage(("unknown option " + k).c_str());
    }
    if (check.rfind("corr=", 0) == 0) {
        min_corr = std::atof(check.c_str() + 5);
        check = "corr";
    }
    Audio in, out;
    if (!read_audio(argv[2], in, true) || !read_audio(argv[3], out, false)) return 2;
    if (in.channels != 2 || out.channels != 2) return usage("both files must be stereo");
    if (in.rate != out.rate) {
        std::printf("FAIL: rates differ (%d in, %d out)\n", in.rate, out.rate);
        return 1;
    }
    const std::vector<int16_t> ref =
        enabled ? reference(in, mode, space, bass, definition) : in.pcm;
    const size_t n_in = ref.size() / 2, n_out = out.pcm.size() / 2;

    if (check == "corr") {
        // The recording starts at an unknown moment: find the onset, then
        // the best lag near it on the first channel.
        const size_t onset_out = first_sound(out.pcm, 64), onset_ref = first_sound(ref, 64);
        if (onset_out >= n_out) {
            std::printf("FAIL: the recording is silent\n");
            return 1;
        }
        long best_lag = 0;
        double best = -2.0;
        const long guess = static_cast<long>(onset_out) - static_cast<long>(onset_ref);
        const size_t window = std::min<size_t>(n_in / 2, 24000);
        for (long lag = guess - 4096; lag <= guess + 4096; ++lag) {
            if (lag < 0 || static_cast<size_t>(lag) + onset_ref + window > n_out) continue;
            const double c = correlation(ref, onset_ref, out.pcm, onset_ref + lag, window, 0);
            if (c > best) {
                best = c;
                best_lag = lag;
            }
        }
        // A player that ends leaves the last few periods of its stream in
        // the graph (they never reach the card), so the tail is not compared.
        const size_t tail = std::min<size_t>(n_in / 4, 8192);
        const size_t overlap =
            std::min(n_in - tail, n_out - std::min<size_t>(n_out, best_lag));
        if (best < -1.5 || overlap < (n_in - tail) * 9 / 10) {
            std::printf("FAIL: the recording holds %zu of %zu frames after the onset\n", overlap,
                        n_in);
            return 1;
        }
        const double c0 = correlation(ref, 0, out.pcm, best_lag, overlap, 0);
        const double c1 = correlation(ref, 0, out.pcm, best_lag, overlap, 1);
        size_t identical = 0;
        int largest = 0;
        for (size_t i = 0; i < 2 * overlap; ++i) {
            const int d = std::abs(ref[i] - out.pcm[2 * best_lag + i]);
            identical += d == 0;
            largest = std::max(largest, d);
        }
        const bool ok = c0 >= min_corr && c1 >= min_corr;
        std::printf("%s: lag %ld frames, %zu frames compared, correlation %.6f left, %.6f right"
                    " (need >= %.4f); %zu of %zu samples identical, the others at most %d off\n",
                    ok ? "ok" : "FAIL", best_lag, overlap, c0, c1, min_corr, identical,
                    2 * overlap, largest);
        return ok ? 0 : 1;
    }

    if (n_out != n_in) {
        std::printf("FAIL: %zu output frames for %zu input frames\n", n_out, n_in);
        return 1;
    }
    const bool step = check == "step";
    if (!step && check != "exact") return usage("--check exact, step or corr=C");
    size_t silent_bad = 0, mismatches = 0, steps = 0, first_bad = 0;
    for (size_t i = 0; i < static_cast<size_t>(latency) && i < n_out; ++i) {
        if (out.pcm[2 * i] != 0 || out.pcm[2 * i + 1] != 0) ++silent_bad;
    }
    for (size_t i = 0; i + latency < n_out; ++i) {
        for (int c = 0; c < 2; ++c) {
            const int r = ref[2 * i + c], a = out.pcm[2 * (i + latency) + c];
            if (a == r) continue;
            if (step && std::abs(a - r) == 1) {
                ++steps;
                continue;
            }
            if (mismatches++ == 0) first_bad = i;
        }
    }
    const size_t compared = n_out > static_cast<size_t>(latency) ? n_out - latency : 0;
    const bool ok = silent_bad == 0 && mismatches == 0 && compared > 0;
    std::printf("%s: %zu frames after a latency of %ld, %zu samples differ%s",
                ok ? "ok" : "FAIL", compared, latency, mismatches,
                mismatches || steps ? "" : " (bit-exact)");
    if (mismatches) std::printf(", first at frame %zu", first_bad);
    if (step) std::printf(", %zu one step off by the host's own rounding", steps);
    if (silent_bad) std::printf(", %zu frames of the latency not silent", silent_bad);
    std::printf("\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "generate") == 0) {
        const std::string fmt = argv[5];
        if (fmt != "float" && fmt != "pcm16") return usage("format: float or pcm16");
        return generate(argv[2], std::atoi(argv[3]), std::atof(argv[4]), fmt == "float");
    }
    if (argc >= 2 && std::strcmp(argv[1], "compare") == 0) {
        return compare(argc, argv);
    }
    return usage("generate OUT.wav RATE SECONDS float|pcm16 | compare IN.wav OUT.wav [options]");
}
