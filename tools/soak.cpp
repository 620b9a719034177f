// Soak test: many hours of music-like audio through both engines, as fast as
// the machine allows, checking that nothing degrades over time.
//
// The audio: by default 24 hours in total, split over twelve streams of
// equal length in frames (so each is about 1.4e8 to 4.2e8 frames and they
// finish together): both engines at 32000, 44100, 48000, 96000 and 192000 Hz,
// plus a headphone stream at 88200 Hz and a speaker stream at 64000 Hz, with
// block sizes from 64 to 2048 frames (see kStreams). Each stream runs on its
// own thread. Its signal is generated (bass line, kick drum transients,
// hi-hat noise bursts, a stereo chord pad and a decorrelated noise bed, in
// sections that change level every 20 to 40 s: quiet, normal, loud enough to
// drive the limiter, and silent gaps), and every 1 to 5 s one of the three
// controls moves to a random value (mostly within 0..1, now and then beyond
// it, or NaN or an infinity, which the library must ignore).
//
// Checks:
//   - after every block the graph's output planes (W0/W1 of the engine's
//     work buffer) are finite and within +-32768; once per second of audio
//     the whole work buffer, every filter state, the limiter's smoothers and
//     the harmonic envelope are finite;
//   - no block allocates (calloc is interposed and counted per thread while
//     the library runs), and the number of live library blocks is the same
//     after the run as after construction (redesigns replace their shelf),
//     and zero after release;
//   - resident memory (/proc/self/statm) after the run exceeds that after a
//     warm-up by at most 1 MiB.
// It prints a 64-bit FNV-1a digest of each stream's output and one of all
// of them; scripts/soak.sh runs the soak twice and compares the digests.
//
// Usage: soak [hours]     (total hours of audio, default 24; fractions work)
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "headphone/headphone_engine.h"
#include "quorl_surround.h"
#include "speaker/speaker_engine.h"
#include "support/alloc_guard.h"

// ---------------------------------------------------------------------------
// The library's blocks are tracked while a thread is inside a library call
// (InLibrary), through the interposer shared with the tests and the fuzz
// harnesses (tests/support/alloc_guard.cpp defines this executable's calloc
// and free), so that the live count and any allocation during a block can be
// checked.

namespace track {

std::atomic<long> g_calls{0};        // callocs inside the library
std::atomic<long> g_block_calls{0};  // of those, callocs while a block was processed

// Marks the calling thread as inside the library for its lifetime: kind 1
// construction, controls or release, kind 2 a block.
struct InLibrary {
    explicit InLibrary(int kind) : kind_(kind) { alloc_guard::arm(0, SIZE_MAX); }
    ~InLibrary() {
        const long calls = alloc_guard::calls();
        alloc_guard::disarm();
        g_calls += calls;
        if (kind_ == 2) g_block_calls += calls;
    }
    InLibrary(const InLibrary&) = delete;
    InLibrary& operator=(const InLibrary&) = delete;

private:
    int kind_;
};

// Library blocks live now, on all threads.
inline long live() { return alloc_guard::live(); }

}  // namespace track

namespace {

// ---------------------------------------------------------------------------
// Streams.

struct StreamConfig {
    int32_t mode;
    int32_t rate;
    int32_t frames;
};

const StreamConfig kStreams[] = {
    {QUORL_MODE_HEADPHONE, 44100, 256},   {QUORL_MODE_SPEAKER, 44100, 441},
    {QUORL_MODE_HEADPHONE, 48000, 480},   {QUORL_MODE_SPEAKER, 48000, 256},
    {QUORL_MODE_HEADPHONE, 96000, 1024},  {QUORL_MODE_SPEAKER, 96000, 960},
    {QUORL_MODE_HEADPHONE, 32000, 320},   {QUORL_MODE_SPEAKER, 32000, 64},
    {QUORL_MODE_HEADPHONE, 192000, 2048}, {QUORL_MODE_SPEAKER, 192000, 1920},
    {QUORL_MODE_HEADPHONE, 88200, 128},   {QUORL_MODE_SPEAKER, 64000, 512},
};
constexpr int kStreamCount = sizeof kStreams / sizeof kStreams[0];

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    double uniform() { return next() / 4294967296.0; }    // [0, 1)
    double symmetric() { return 2.0 * uniform() - 1.0; }  // [-1, 1)
};

// A unit-amplitude oscillator as a rotating phasor (cheap and stable; it is
// renormalised whenever its frequency is set).
struct Oscillator {
    double re = 1.0, im = 0.0, c = 1.0, s = 0.0;
    void set(double hz, double rate) {
        const double w = 6.283185307179586 * hz / rate;
        c = cos(w);
        s = sin(w);
        const double m = 1.0 / sqrt(re * re + im * im);
        re *= m;
        im *= m;
    }
    double step() {
        const double r = re * c - im * s;
        im = re * s + im * c;
        re = r;
        return im;
    }
};

// Music-like stereo material, generated a block at a time.
class Music {
public:
    Music(uint64_t seed, double rate) : rng_(seed), rate_(rate) {
        beat_length_ = static_cast<int64_t>(rate * 60.0 / (100 + rng_.next() % 41));
        next_section_ = 0;
        for (Oscillator& o : pad_) o.set(220.0, rate);
    }

    // Fills `frames` interleaved stereo frames.
    void fill(int16_t* out, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i, ++t_) {
            if (t_ >= next_section_) new_section();
            if (t_ % beat_length_ == 0) new_beat();
            // Kick: a sine sweeping down from about 150 Hz, decaying in ~80 ms.
            kick_env_ *= kick_decay_;
            kick_hz_ = 45.0 + (kick_hz_ - 45.0) * 0.9995;
            kick_phase_ += 6.283185307179586 * kick_hz_ / rate_;
            if (kick_phase_ > 6.283185307179586) kick_phase_ -= 6.283185307179586;
            const double kick = kick_env_ * sin(kick_phase_);
            // Hi-hat: noise bursts on the off-beats, panned right.
            hat_env_ *= hat_decay_;
            const double hat = hat_env_ * rng_.symmetric();
            const double bass = 0.45 * bass_env_ * bass_.step();
            double pad_l = 0.0, pad_r = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double v = pad_[k].step();
                pad_l += (k == 2 ? 0.3 : 1.0) * v;
                pad_r += (k == 0 ? 0.3 : 1.0) * v;
            }
            const double noise_l = rng_.symmetric(), noise_r = rng_.symmetric();
            const double l = bass + 0.6 * kick + 0.08 * pad_l + 0.15 * hat * 0.4 + 0.01 * noise_l;
            const double r = bass + 0.6 * kick + 0.08 * pad_r + 0.15 * hat + 0.01 * noise_r;
            out[2 * i] = pcm(l * level_);
            out[2 * i + 1] = pcm(r * level_);
        }
    }

private:
    static int16_t pcm(double x) {
        const double v = x * 32767.0;
        if (v >= 32767.0) return 32767;
        if (v <= -32768.0) return -32768;
        return static_cast<int16_t>(lrint(v));
    }

    void new_section() {
        // 20 to 40 s; level quiet (-40 dB), normal, loud (clipping), or a
        // silent gap of 2 s.
        const uint32_t kind = rng_.next() % 8;
        double seconds = 20.0 + 20.0 * rng_.uniform();
        if (kind == 0) {
            level_ = 0.0;
            seconds = 2.0;
        } else if (kind == 1) {
            level_ = 0.01;
        } else if (kind == 2) {
            level_ = 2.5;
        } else {
            level_ = 0.5 + 0.5 * rng_.uniform();
        }
        next_section_ = t_ + static_cast<int64_t>(seconds * rate_);
        static const double kChords[4][3] = {{220.0, 277.18, 329.63},
                                             {196.0, 246.94, 293.66},
                                             {174.61, 220.0, 261.63},
                                             {246.94, 311.13, 369.99}};
        const double* chord = kChords[rng_.next() % 4];
        for (int k = 0; k < 3; ++k) pad_[k].set(chord[k] * (k == 1 ? 1.002 : 1.0), rate_);
    }

    void new_beat() {
        ++beat_;
        static const double kBass[8] = {41.2, 41.2, 55.0, 49.0, 61.74, 55.0, 73.42, 65.41};
        bass_.set(kBass[(beat_ + rng_.next() % 2) % 8], rate_);
        bass_env_ = 1.0;
        if (beat_ % 2 == 0) {
            kick_env_ = 1.0;
            kick_hz_ = 150.0;
        } else {
            hat_env_ = 1.0;
        }
        kick_decay_ = exp(-1.0 / (0.08 * rate_));
        hat_decay_ = exp(-1.0 / (0.02 * rate_));
    }

    Rng rng_;
    double rate_;
    int64_t t_ = 0;
    int64_t beat_length_;
    int64_t beat_ = 0;
    int64_t next_section_;
    double level_ = 0.5;
    Oscillator bass_, pad_[3];
    double bass_env_ = 0.0, kick_env_ = 0.0, kick_hz_ = 150.0, kick_phase_ = 0.0;
    double hat_env_ = 0.0, kick_decay_ = 0.999, hat_decay_ = 0.99;
};

// ---------------------------------------------------------------------------
// Engine inspection through the handle, whose first two fields are the mode
// and the context (checked against the engine's own fields at the start).

struct HandleView {
    int32_t mode;
    void* context;
};

bool finite_within(const float* p, int64_t n, float bound) {
    for (int64_t i = 0; i < n; ++i)
        if (!(fabsf(p[i]) <= bound)) return false;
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

struct Inspector {
    const float* work = nullptr;
    int64_t work_floats = 0;
    int64_t frames = 0;
    std::vector<const IirFilter*> filters;
    const DrcLimiter* limiter = nullptr;
    const HarmonicGenerator* harmonics = nullptr;

    bool attach(const EffectHandle* h, const StreamConfig& c) {
        const HandleView* v = reinterpret_cast<const HandleView*>(h);
        if (v->mode != c.mode) return false;
        if (c.mode == QUORL_MODE_HEADPHONE) {
            const HeadphoneEngine* e = static_cast<const HeadphoneEngine*>(v->context);
            if (e->sample_rate != c.rate || e->frame_length != c.frames) return false;
            work = e->work;
            work_floats = static_cast<int64_t>(e->frame_length) * HEADP_WORK_BLOCKS;
            filters = {e->highpass_60, e->lowpass_300, e->shelf_200,   e->peak_7000,
                       e->shelf_300_a, e->side_peak,   e->shelf_300_b, e->shelf_1500,
                       e->shelf_300_c, e->shelf_800,   e->band_low,    e->band_mid,
                       e->band_high,   e->lowpass_5500};
            limiter = e->limiter;
            harmonics = e->harmonics;
        } else {
            const SpeakerEngine* e = static_cast<const SpeakerEngine*>(v->context);
            if (e->sample_rate != c.rate || e->frame_length != c.frames) return false;
            work = e->work;
            work_floats = static_cast<int64_t>(e->frame_length) * SPK_WORK_BLOCKS;
            filters = {e->side_peak, e->highpass_40, e->lowpass_250, e->shelf_500,
                       e->band_low,  e->band_mid,    e->band_high};
            limiter = e->limiter;
            harmonics = e->harmonics;
        }
        frames = c.frames;
        return work != nullptr;
    }

    // The definition shelf is replaced by the setter, so it is looked up anew.
    static const IirFilter* definition_shelf(const EffectHandle* h) {
        const HandleView* v = reinterpret_cast<const HandleView*>(h);
        if (v->mode == QUORL_MODE_HEADPHONE)
            return static_cast<const HeadphoneEngine*>(v->context)->definition_shelf;
        return static_cast<const SpeakerEngine*>(v->context)->definition_shelf;
    }

    bool output_ok() const { return finite_within(work, 2 * frames, 32768.0f); }

    bool all_ok(const EffectHandle* h) const {
        if (!finite_within(work, work_floats, INFINITY)) return false;
        for (const IirFilter* f : filters)
            if (!filter_finite(f)) return false;
        if (!filter_finite(definition_shelf(h))) return false;
        return isfinite(limiter->release_state) && isfinite(limiter->attack_state) &&
               isfinite(harmonics->envelope);
    }
};

// ---------------------------------------------------------------------------

uint64_t fnv1a(const void* data, size_t bytes, uint64_t h) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

long resident_bytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = 0;
    const int got = fscanf(f, "%ld %ld", &size, &resident);
    fclose(f);
    return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// A reusable barrier for the stream threads and the main thread.
class Barrier {
public:
    explicit Barrier(int parties) : parties_(parties) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(m_);
        const long generation = generation_;
        if (++waiting_ == parties_) {
            waiting_ = 0;
            ++generation_;
            cv_.notify_all();
            return;
        }
        cv_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int parties_;
    int waiting_ = 0;
    long generation_ = 0;
};

struct StreamResult {
    int64_t frames = 0;
    int64_t blocks = 0;
    int64_t control_changes = 0;
    int64_t output_violations = 0;  // blocks whose W0/W1 left +-32768 or were not finite
    int64_t state_violations = 0;   // once-a-second checks that found a non-finite value
    int64_t first_violation_frame = -1;
    int64_t nonzero_samples = 0;
    uint64_t digest = 0xcbf29ce484222325ull;
    bool created = false;
    bool attached = false;
};

// Whole blocks only: the frames a stream of `frames_per_stream` processes.
int64_t stream_frames(const StreamConfig& c, int64_t frames_per_stream) {
    return frames_per_stream / c.frames * c.frames;
}

void run_stream(int index, int64_t total_frames, int64_t warmup_frames, Barrier& barrier,
                std::atomic<int64_t>& progress, StreamResult& result) {
    const StreamConfig& c = kStreams[index];
    EffectHandle* h;
    {
        track::InLibrary in(1);
        h = process_init(nullptr, c.rate, 2, c.frames, c.mode);
    }
    result.created = h != nullptr;
    Inspector inspect;
    if (h) result.attached = inspect.attach(h, c);
    barrier.arrive_and_wait();  // 1: everything constructed

    Music music(7919 * (index + 1), c.rate);
    Rng controls(104729 * (index + 1));
    const size_t samples = 2 * static_cast<size_t>(c.frames);
    std::vector<int16_t> in(samples), out(samples);
    int64_t next_control = static_cast<int64_t>((1.0 + 4.0 * controls.uniform()) * c.rate);
    int64_t next_check = c.rate;
    int64_t done = 0;
    bool warm = false;
    while (h && result.attached && done < total_frames) {
        if (!warm && done >= warmup_frames) {
            warm = true;
            barrier.arrive_and_wait();  // 2: warmed up, main samples memory
            barrier.arrive_and_wait();  // 3: go on
        }
        if (done >= next_control) {
            const uint32_t which = controls.next() % 3;
            const uint32_t kind = controls.next() % 64;
            double value = controls.uniform();
            if (kind == 0) value = NAN;
            if (kind == 1) value = (controls.next() & 1) ? INFINITY : -INFINITY;
            if (kind == 2 || kind == 3) value = -0.5 + 2.0 * controls.uniform();  // beyond 0..1
            track::InLibrary in(1);
            if (which == 0) set_space(h, value);
            if (which == 1) set_bass(h, value);
            if (which == 2) set_defintion(h, value);
            ++result.control_changes;
            next_control = done + static_cast<int64_t>((1.0 + 4.0 * controls.uniform()) * c.rate);
        }
        music.fill(in.data(), c.frames);
        {
            track::InLibrary in_block(2);
            surround_pro_in_out(h, in.data(), out.data(), static_cast<int32_t>(samples));
        }
        if (!inspect.output_ok()) {
            if (result.first_violation_frame < 0) result.first_violation_frame = done;
            ++result.output_violations;
        }
        if (done >= next_check) {
            if (!inspect.all_ok(h)) {
                if (result.first_violation_frame < 0) result.first_violation_frame = done;
                ++result.state_violations;
            }
            next_check += c.rate;
        }
        for (int16_t s : out) result.nonzero_samples += s != 0;
        result.digest = fnv1a(out.data(), samples * sizeof(int16_t), result.digest);
        done += c.frames;
        ++result.blocks;
        if ((result.blocks & 255) == 0) progress += 256 * static_cast<int64_t>(c.frames);
    }
    if (!warm) {  // stream failed or was too short: keep the barrier count right
        barrier.arrive_and_wait();
        barrier.arrive_and_wait();
    }
    result.frames = done;
    barrier.arrive_and_wait();  // 4: processing done, main samples memory
    barrier.arrive_and_wait();  // 5: release
    {
        track::InLibrary in(1);
        process_exit(h);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double hours = argc > 1 ? atof(argv[1]) : 24.0;
    if (!(hours > 0.0) || hours > 1e4) {
        fprintf(stderr, "usage: soak [hours of audio in total, default 24]\n");
        return 2;
    }
    // Equal frames per stream, so that the streams' durations add up to
    // `hours` and all finish together.
    double inverse_rates = 0.0;
    for (const StreamConfig& c : kStreams) inverse_rates += 1.0 / c.rate;
    const int64_t frames_per_stream = static_cast<int64_t>(hours * 3600.0 / inverse_rates);
    printf(
        "soak: %.3f h of audio in %d streams of %lld frames each, one thread per stream, %u "
        "cores\n",
        hours, kStreamCount, static_cast<long long>(frames_per_stream),
        std::thread::hardware_concurrency());
    fflush(stdout);

    Barrier barrier(kStreamCount + 1);
    std::vector<StreamResult> results(kStreamCount);
    std::atomic<int64_t> progress{0};
    const int64_t warmup = frames_per_stream / 50 < 480000 ? frames_per_stream / 50 : 480000;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreamCount; ++i)
        threads.emplace_back(run_stream, i, stream_frames(kStreams[i], frames_per_stream), warmup,
                             std::ref(barrier), std::ref(progress), std::ref(results[i]));

    barrier.arrive_and_wait();  // 1
    const long live_constructed = track::live();
    const long calls_constructed = track::g_calls.load();
    barrier.arrive_and_wait();  // 2
    const long rss_start = resident_bytes();
    const long live_start = track::live();
    barrier.arrive_and_wait();  // 3
    // Progress report roughly every 10 % while the streams run.
    std::atomic<bool> finished{false};
    std::thread reporter([&] {
        const int64_t total = frames_per_stream * kStreamCount;
        int64_t reported = 0;
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const int64_t p = progress.load();
            if (p - reported >= total / 10) {
                reported = p;
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                fprintf(stderr, "soak: %3.0f %% after %.0f s\n", 100.0 * p / total, s);
            }
        }
    });
    barrier.arrive_and_wait();  // 4
    finished = true;
    const long rss_end = resident_bytes();
    const long live_end = track::live();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    barrier.arrive_and_wait();  // 5
    for (std::thread& t : threads) t.join();
    reporter.join();
    const long live_released = track::live();

    bool ok = true;
    uint64_t all = 0xcbf29ce484222325ull;
    double audio_seconds = 0.0;
    for (int i = 0; i < kStreamCount; ++i) {
        const StreamConfig& c = kStreams[i];
        const StreamResult& r = results[i];
        audio_seconds += static_cast<double>(r.frames) / c.rate;
        const bool stream_ok =
            r.created && r.attached && r.frames == stream_frames(c, frames_per_stream) &&
            r.output_violations == 0 && r.state_violations == 0 && r.nonzero_samples > 0;
        ok = ok && stream_ok;
        all = fnv1a(&r.digest, sizeof r.digest, all);
        printf(
            "  stream %2d %-9s %6d Hz %4d frames: %7.2f h, %9lld blocks, %6lld control changes, "
            "digest %016llx%s\n",
            i, c.mode == QUORL_MODE_HEADPHONE ? "headphone" : "speaker", c.rate, c.frames,
            static_cast<double>(r.frames) / c.rate / 3600.0, static_cast<long long>(r.blocks),
            static_cast<long long>(r.control_changes), static_cast<unsigned long long>(r.digest),
            stream_ok ? "" : "  FAILED");
        if (!stream_ok)
            printf(
                "    created %d, inspected %d, %lld output and %lld state violations "
                "(first at frame %lld), %lld non-zero samples\n",
                r.created, r.attached, static_cast<long long>(r.output_violations),
                static_cast<long long>(r.state_violations),
                static_cast<long long>(r.first_violation_frame),
                static_cast<long long>(r.nonzero_samples));
    }
    const long growth = rss_end - rss_start;
    const bool memory_ok = rss_start > 0 && growth <= (1L << 20);
    const bool allocations_ok = track::g_block_calls.load() == 0 && live_end == live_constructed &&
                                live_start == live_constructed && live_released == 0;
    ok = ok && memory_ok && allocations_ok;
    printf("memory: resident %ld KiB after warm-up, %ld KiB at the end (%+ld KiB)%s\n",
           rss_start / 1024, rss_end / 1024, growth / 1024, memory_ok ? "" : "  FAILED");
    printf(
        "allocations: %ld library blocks live after construction (%ld calls), %ld after "
        "warm-up, %ld at the end, %ld after release; %ld calls during blocks, %ld in all%s\n",
        live_constructed, calls_constructed, live_start, live_end, live_released,
        track::g_block_calls.load(), track::g_calls.load(), allocations_ok ? "" : "  FAILED");
    printf("time: %.1f s for %.2f h of audio (%.0f x real time)\n", seconds, audio_seconds / 3600.0,
           audio_seconds / seconds);
    printf("digest: %016llx\n", static_cast<unsigned long long>(all));
    printf("result: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
