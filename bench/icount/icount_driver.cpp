// Runs one engine (or libbs2b's float crossfeed) over a fixed number of
// 256-frame blocks at 48000 Hz, for counting executed instructions under an
// instruction counter (qemu with insn_count_plugin, or callgrind):
//
//   icount_driver ENGINE LEVEL BLOCKS [peak]
//
//   ENGINE  headphone | speaker | bs2b
//   LEVEL   quiet (-26 dBFS RMS: the limiter stays idle) |
//           loud (-6 dBFS RMS: the limiter works on most blocks)
//   BLOCKS  number of blocks processed
//   peak    also prints the output's largest magnitude (a check that the
//           limiter is idle or working; not for counting runs)
//
// The input is partly correlated stereo pink noise from a fixed seed,
// generated once into a buffer of fixed length that the blocks cycle
// through, so that everything outside the block loop costs the same for any
// BLOCKS: the difference of two counts divided by the difference of their
// frame counts is the cost of the block loop per frame.
//
// With ICOUNT_MAPS=FILE in the environment the driver copies its memory map
// (/proc/self/maps) to FILE before it exits, so that a per-block profile of
// code addresses can be attributed to the functions of each loaded object.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "quorl_surround.h"

#if defined(SUR_HAVE_BS2B)
#include <bs2b/bs2b.h>
#endif

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kFrames = 256;
constexpr size_t kBufferBlocks = 128;
constexpr size_t kBufferFrames = kBufferBlocks * kFrames;

// Uniform white noise in [-1, 1) from a 32-bit linear congruential
// generator: the same sequence on every target.
struct White {
    uint32_t s;
    double next() {
        s = s * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<int32_t>(s)) / 2147483648.0;
    }
};

// Pink (-3 dB/octave) noise: white noise through a sum of first-order
// low-passes spread over the audio band.
struct Pink {
    White w;
    double b[7] = {0, 0, 0, 0, 0, 0, 0};
    double next() {
        const double x = w.next();
        b[0] = 0.99886 * b[0] + x * 0.0555179;
        b[1] = 0.99332 * b[1] + x * 0.0750759;
        b[2] = 0.96900 * b[2] + x * 0.1538520;
        b[3] = 0.86650 * b[3] + x * 0.3104856;
        b[4] = 0.55000 * b[4] + x * 0.5329522;
        b[5] = -0.7616 * b[5] - x * 0.0168980;
        const double y = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + x * 0.5362;
        b[6] = x * 0.115926;
        return y;
    }
};

// Interleaved 16-bit stereo: a common pink component and one of each side's
// own (correlation about 0.66), scaled to `rms_dbfs` and saturated.
std::vector<int16_t> pink_stereo(double rms_dbfs) {
    Pink common{{0x1234567u}}, left{{0x2468aceu}}, right{{0x13579bdu}};
    std::vector<double> v(2 * kBufferFrames);
    double energy = 0;
    for (size_t i = 0; i < kBufferFrames; ++i) {
        const double c = common.next();
        v[2 * i] = 0.7 * c + 0.5 * left.next();
        v[2 * i + 1] = 0.7 * c + 0.5 * right.next();
        energy += v[2 * i] * v[2 * i] + v[2 * i + 1] * v[2 * i + 1];
    }
    const double rms = sqrt(energy / static_cast<double>(v.size()));
    const double gain = 32768.0 * pow(10.0, rms_dbfs / 20.0) / rms;
    std::vector<int16_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        double s = nearbyint(v[i] * gain);
        s = s > 32767 ? 32767 : s < -32768 ? -32768 : s;
        out[i] = static_cast<int16_t>(s);
    }
    return out;
}

void copy_memory_map(const char* path) {
    FILE* in = fopen("/proc/self/maps", "r");
    FILE* out = fopen(path, "w");
    if (in && out) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    } else {
        fprintf(stderr, "icount_driver: cannot copy the memory map to %s\n", path);
    }
    if (in) fclose(in);
    if (out) fclose(out);
}

int usage() {
    fprintf(stderr, "usage: icount_driver headphone|speaker|bs2b quiet|loud BLOCKS [peak]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage();
    const char* engine = argv[1];
    const bool loud = strcmp(argv[2], "loud") == 0;
    if (!loud && strcmp(argv[2], "quiet") != 0) return usage();
    char* end = nullptr;
    const long blocks = strtol(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0' || blocks < 0 || blocks > 100000000) return usage();
    const bool peak = argc == 5 && strcmp(argv[4], "peak") == 0;
    if (argc == 5 && !peak) return usage();

    const std::vector<int16_t> in = pink_stereo(loud ? -6.0 : -26.0);
    const size_t block_samples = 2 * kFrames;
    int32_t largest = 0;

    if (strcmp(engine, "headphone") == 0 || strcmp(engine, "speaker") == 0) {
        const int32_t mode =
            strcmp(engine, "headphone") == 0 ? QUORL_MODE_HEADPHONE : QUORL_MODE_SPEAKER;
        std::vector<int16_t> out(block_samples);
        EffectHandle* h = process_init(nullptr, kRate, 2, kFrames, mode);
        if (!h) {
            fprintf(stderr, "icount_driver: process_init failed\n");
            return 1;
        }
        for (long b = 0; b < blocks; ++b) {
            const int16_t* block = in.data() + (static_cast<size_t>(b) % kBufferBlocks) * block_samples;
            surround_pro_in_out(h, block, out.data(), static_cast<int32_t>(block_samples));
            if (peak)
                for (int16_t s : out) largest = abs(s) > largest ? abs(s) : largest;
        }
        process_exit(h);
    } else if (strcmp(engine, "bs2b") == 0) {
#if defined(SUR_HAVE_BS2B)
        // The 16-bit input already as float at full scale +-1.0 (outside
        // the block loop), cross-fed in place block after block: nothing but
        // the crossfeed itself is counted. From the second pass through the
        // buffer on, the blocks hold cross-fed noise, which costs the same
        // (the crossfeed has no signal-dependent work but its clipping).
        std::vector<float> f(in.size());
        for (size_t i = 0; i < in.size(); ++i) f[i] = static_cast<float>(in[i]) / 32768.0f;
        t_bs2bdp bs = bs2b_open();
        if (!bs) {
            fprintf(stderr, "icount_driver: bs2b_open failed\n");
            return 1;
        }
        bs2b_set_srate(bs, kRate);
        bs2b_set_level(bs, BS2B_DEFAULT_CLEVEL);
        for (long b = 0; b < blocks; ++b) {
            float* block = f.data() + (static_cast<size_t>(b) % kBufferBlocks) * block_samples;
            bs2b_cross_feed_f(bs, block, kFrames);
            if (peak)
                for (size_t i = 0; i < block_samples; ++i) {
                    const int32_t m = static_cast<int32_t>(fabsf(block[i]) * 32768.0f);
                    largest = m > largest ? m : largest;
                }
        }
        bs2b_close(bs);
#else
        fprintf(stderr, "icount_driver: built without libbs2b\n");
        return 1;
#endif
    } else {
        return usage();
    }
    if (peak) printf("peak %d\n", static_cast<int>(largest));
    if (const char* maps = getenv("ICOUNT_MAPS")) copy_memory_map(maps);
    return 0;
}
