// The streaming layer: any number of frames per call, 16-bit or float, cut
// into internal blocks for the two engines, with smooth controls, an engine
// crossfade and a bypass crossfade.
//
// Signal path of one internal block of N frames:
//
//   input --sanitise, x32768--> gather[N] --input gain--> engine W0/W1 --graph-->
//   wet (headphone, speaker) --mix with the gathered block (dry)--> deliver[N]
//
// In the block-latency mode the output of a block is delivered while the
// next block is gathered, so every frame comes out exactly N frames late. In
// the zero-latency mode a block is processed the moment its last frame
// arrives and delivered in the same call.
//
// Mixing. Three sources can be heard: the headphone engine, the speaker
// engine and the dry input (the gathered block itself, hence delayed by the
// same latency as the wet signal). Their gains always sum to 1 and move
// together along one smooth crossfade. An engine is run only while it is, or
// is about to be, heard: a newly chosen engine is cleared and runs unheard
// for a warm-up (its reflections and filters fill up) before the crossfade
// starts, so what fades in is already its steady output. While one source is
// heard alone and nothing moves, its block is copied as it is, so the output
// is bit for bit the engine's.
//
// Control changes. Space, bass and definition reach an engine once per
// block, and a gain or a filter that jumps at a block boundary clicks; a
// jump ahead of the headphone reflections (36 ms) or the speaker's combs
// echoes on after it, so per-block steps, however small, are heard. So a
// change that arrives while an engine is heard is a crossfade between two
// states of that engine: its states are copied, the copy runs unheard with
// the new values for the warm-up, then the two are crossfaded and the copy
// carries on. Each block of such a change runs the engine twice and moves
// its states through a tape (api/state_tape.h) four times.
#include <float.h>
#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "api/float_mode.h"
#include "api/pcm_block.h"
#include "api/state_tape.h"
#include "api/sur_alloc.h"
#include "headphone/headphone_engine.h"
#include "quorl_stream.h"
#include "speaker/speaker_engine.h"

namespace {

// The input gain moves frame by frame, along the crossfades' curve, over
// this time.
constexpr double kGainSeconds = 0.040;
// Engine switch, on/off and control changes: crossfade time, frame by frame.
constexpr double kFadeSeconds = 0.030;
// A cleared engine, or a copy with new control values, runs unheard this
// long before it is faded in: the headphone engine's longest reflection
// path is 36 ms.
constexpr double kWarmSeconds = 0.050;
// Float input is clamped to +-8.0 (+18 dBFS) before the 16-bit scale.
constexpr float kInputLimit = 8.0f;
constexpr float kScale = 32768.0f;
constexpr float kInverseScale = 1.0f / 32768.0f;  // exact: a power of two

enum Source { kHeadphone = 0, kSpeaker = 1, kDry = 2, kSources = 3 };
enum ControlIndex { kSpace = 0, kBass = 1, kDefinition = 2, kControls = 3 };
constexpr int kPlanes = 12;

// One 0..1 control shared by the two engines.
struct Control {
    bool set;           // set at least once; until then each engine keeps its construction value
    double target;      // the value asked for
    double current[2];  // the value each engine's setter was last given
};

int32_t engine_index(int32_t engine) {
    return engine == QUORL_STREAM_ENGINE_HEADPHONE ? kHeadphone : kSpeaker;
}

double clamp_unit(double value) { return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value); }

// The crossfades' curve: 3p^2 - 2p^3, smooth at both ends.
float fade_curve(float p) { return p * p * (3.0f - 2.0f * p); }

}  // namespace

struct QuorlStream {
    int32_t sample_rate;  // Hz
    int32_t channels;
    int32_t block;               // N: frames per internal block
    int32_t latency_mode;        // QUORL_STREAM_LATENCY_*
    int32_t passthrough;         // 1: copied unchanged
    int32_t started;             // 1 once a frame has been processed
    HeadphoneEngine* headphone;  // owned
    SpeakerEngine* speaker;      // owned
    float* planes;               // owned: the kPlanes planes below, N floats each
    float* gather[2];            // input of the block being gathered (sanitised, 16-bit scale)
    float* deliver[2];           // output of the last processed block (16-bit scale)
    float* feed[2];              // the engines' input (after the input gain)
    float* wet[2][2];            // each engine's output while sources are mixed
    float* copy_out[2];          // output of the copy of a control change
    unsigned char* tape[2];      // owned: the engine's states and its copy's, one engine's size
    int32_t fill;                // frames gathered into the current block

    Control controls[kControls];  // space, bass, definition

    // A control change in progress (see the top of this file).
    int32_t change_engine;        // the engine changing, or -1
    int32_t change_warm;          // blocks the copy still runs unheard
    int32_t change_position;      // frames into the crossfade
    int32_t change_fresh;         // 1 until the copy has been given its values
    double change_to[kControls];  // the copy's values

    float gain_from, gain_to;  // input gain (linear): ramp ends
    int32_t gain_position;     // frames into the ramp; gain_frames when still
    int32_t gain_frames;

    int32_t engine_target;   // source index of the engine asked for
    int32_t enabled_target;  // 1 on, 0 off
    int32_t running[2];      // the engine runs block by block
    int32_t warm[2];         // blocks still to run unheard before it is faded in
    int32_t warm_blocks;
    float from[kSources], to[kSources];  // crossfade ends
    int32_t fade_position;               // frames into the crossfade; fade_frames when still
    int32_t fade_frames;

    int32_t wet_pending;  // delivered frames still to go out that hold effect signal
    int64_t late;         // zero-latency frames that went out dry
};

namespace {

float fade_gain(const QuorlStream* s, int source, int64_t position) {
    if (position >= s->fade_frames) return s->to[source];
    const float p = static_cast<float>(position) / static_cast<float>(s->fade_frames);
    return s->from[source] + (s->to[source] - s->from[source]) * fade_curve(p);
}

float input_gain_at(const QuorlStream* s, int64_t position) {
    if (position >= s->gain_frames) return s->gain_to;
    const float p = static_cast<float>(position) / static_cast<float>(s->gain_frames);
    return s->gain_from + (s->gain_to - s->gain_from) * fade_curve(p);
}

// --- controls --------------------------------------------------------------

// Gives one engine one control value through its setter (the definition
// shelf redesigned in place). `force` redesigns the shelf even within the
// setter's 0.2 dB threshold, for a state whose shelf was designed for
// another value.
void apply(QuorlStream* s, int engine, int control, double value, bool force = false) {
    HeadphoneEngine* h = s->headphone;
    SpeakerEngine* k = s->speaker;
    switch (control) {
        case kSpace:
            if (engine == kHeadphone)
                headp_set_space(h, value);
            else
                spk_set_space(k, value);
            break;
        case kBass:
            if (engine == kHeadphone)
                headp_set_bass(h, value);
            else
                spk_set_bass(k, value);
            break;
        default:
            if (engine == kHeadphone) {
                if (force) h->definition_db = 1e30f;
                engine_set_definition_in_place(h, value);
            } else {
                if (force) k->definition_db = 1e30f;
                engine_set_definition_in_place(k, value);
            }
            break;
    }
}

// The definition shelf as a new engine has it with the control as it is:
// designed from the construction gain, then given the control, the
// setter's threshold measured from the construction gain.
void renew_definition(QuorlStream* s, int engine) {
    static const double kConstruction[2] = {0.5, 0.6};  // 4 dB of 8, 3 dB of 5
    apply(s, engine, kDefinition, kConstruction[engine], true);
    const Control& c = s->controls[kDefinition];
    if (c.set) apply(s, engine, kDefinition, c.current[engine]);
}

// Every control of one engine at its target at once.
void snap_controls(QuorlStream* s, int engine) {
    for (int i = 0; i < kControls; ++i) {
        Control& c = s->controls[i];
        if (!c.set || c.current[engine] == c.target) continue;
        c.current[engine] = c.target;
        apply(s, engine, i, c.target);
    }
}

bool controls_move(const QuorlStream* s, int engine) {
    for (const Control& c : s->controls)
        if (c.set && c.current[engine] != c.target) return true;
    return false;
}

// `headphone` and `speaker`: the control values of the engines'
// construction values, where a first change starts.
int32_t set_control(QuorlStream* s, int control, double value, double headphone, double speaker) {
    if (!s || !isfinite(value)) return QUORL_STREAM_EINVAL;
    if (s->passthrough) return QUORL_STREAM_OK;
    Control& c = s->controls[control];
    if (!c.set) {
        c.set = true;
        c.current[kHeadphone] = headphone;
        c.current[kSpeaker] = speaker;
    }
    c.target = clamp_unit(value);
    if (!s->started) {
        for (int e = 0; e < 2; ++e) {
            c.current[e] = c.target;
            apply(s, e, control, c.target);  // as the library's setter before its first block
        }
    }
    return QUORL_STREAM_OK;
}

// --- sources ---------------------------------------------------------------

void clear_engine(QuorlStream* s, int engine) {
    if (engine == kHeadphone)
        engine_clear_states(s->headphone);
    else
        engine_clear_states(s->speaker);
}

// Decides at a block's start which engines run and where the crossfade goes.
void update_sources(QuorlStream* s) {
    int32_t want[2];
    for (int e = 0; e < 2; ++e) {
        want[e] = s->enabled_target && s->engine_target == e;
        if (want[e] && !s->running[e]) {
            clear_engine(s, e);
            snap_controls(s, e);
            s->running[e] = 1;
            s->warm[e] = s->started ? s->warm_blocks : 0;
        }
    }
    for (int e = 0; e < 2; ++e)
        if (want[e] && s->warm[e] > 0) return;  // the crossfade waits for the warm-up
    const float to[kSources] = {static_cast<float>(want[0]), static_cast<float>(want[1]),
                                static_cast<float>(!s->enabled_target)};
    if (to[0] == s->to[0] && to[1] == s->to[1] && to[2] == s->to[2]) return;
    for (int i = 0; i < kSources; ++i) {
        s->from[i] = s->started ? fade_gain(s, i, s->fade_position) : to[i];
        s->to[i] = to[i];
    }
    s->fade_position = s->started ? 0 : s->fade_frames;
    if (!s->started)
        for (int e = 0; e < 2; ++e)
            if (to[e] == 0.0f) s->running[e] = 0;
}

// The engines' input for this block: the gathered block, through the
// input gain when it is not exactly 1.
const float* const* prepare_feed(QuorlStream* s) {
    const int32_t n = s->block;
    const bool unity = s->gain_position >= s->gain_frames && s->gain_to == 1.0f;
    if (!unity) {
        for (int32_t i = 0; i < n; ++i) {
            const float g = input_gain_at(s, static_cast<int64_t>(s->gain_position) + i);
            s->feed[0][i] = s->gather[0][i] * g;
            s->feed[1][i] = s->gather[1][i] * g;
        }
    }
    s->gain_position =
        s->gain_position + n >= s->gain_frames ? s->gain_frames : s->gain_position + n;
    return unity ? s->gather : s->feed;
}

void tape_engine(QuorlStream* s, int engine, int tape, sur::TapeMode mode) {
    sur::StateTape t{mode, s->tape[tape], 0};
    if (engine == kHeadphone)
        engine_tape_states(s->headphone, t);
    else
        engine_tape_states(s->speaker, t);
}

size_t tape_bytes(QuorlStream* s, int engine) {
    sur::StateTape t{sur::TapeMode::kMeasure, nullptr, 0};
    if (engine == kHeadphone)
        engine_tape_states(s->headphone, t);
    else
        engine_tape_states(s->speaker, t);
    return t.bytes;
}

// Runs one engine over the block `in`; `left`/`right` receive its output.
void run_engine(QuorlStream* s, int engine, const float* const* in, float* left, float* right) {
    const size_t bytes = static_cast<size_t>(s->block) * sizeof(float);
    float* work = engine == kHeadphone ? s->headphone->work : s->speaker->work;
    memcpy(work, in[0], bytes);
    memcpy(work + s->block, in[1], bytes);
    auto take = [&](const float* l, const float* r) {
        memcpy(left, l, bytes);
        memcpy(right, r, bytes);
    };
    if (engine == kHeadphone)
        sur::run_block_planes(s->headphone, surround_pro, take);
    else
        sur::run_block_planes(s->speaker, spk_surround_pro, take);
}

// Starts a control change on a heard engine whose controls moved: tape 1
// holds the copy.
void start_change(QuorlStream* s, int engine) {
    tape_engine(s, engine, 1, sur::TapeMode::kSave);
    for (int i = 0; i < kControls; ++i) s->change_to[i] = s->controls[i].target;
    s->change_engine = engine;
    s->change_warm = s->warm_blocks;
    s->change_position = 0;
    s->change_fresh = 1;
}

// One block of an engine during a control change: the engine with its
// current values into left/right, the copy (tape 1) with the new values
// into copy_out, crossfaded once the copy is warm. At the end the copy
// takes the engine's place.
void change_block(QuorlStream* s, int engine, const float* const* in, float* left, float* right) {
    run_engine(s, engine, in, left, right);
    tape_engine(s, engine, 0, sur::TapeMode::kSave);
    tape_engine(s, engine, 1, sur::TapeMode::kRestore);
    if (s->change_fresh) {  // the copy takes the new values through the setters
        for (int i = 0; i < kControls; ++i)
            if (s->controls[i].set) apply(s, engine, i, s->change_to[i]);
        s->change_fresh = 0;
    }
    run_engine(s, engine, in, s->copy_out[0], s->copy_out[1]);
    const int32_t n = s->block;
    if (s->change_warm > 0) {
        --s->change_warm;
    } else {
        for (int32_t i = 0; i < n; ++i) {
            const int64_t at = static_cast<int64_t>(s->change_position) + i + 1;
            const float w =
                at >= s->fade_frames
                    ? 1.0f
                    : fade_curve(static_cast<float>(at) / static_cast<float>(s->fade_frames));
            const float v = 1.0f - w;
            left[i] = left[i] * v + s->copy_out[0][i] * w;
            right[i] = right[i] * v + s->copy_out[1][i] * w;
        }
        s->change_position += n;
        if (s->change_position >= s->fade_frames) {  // the copy carries on
            for (int i = 0; i < kControls; ++i) s->controls[i].current[engine] = s->change_to[i];
            s->change_engine = -1;
            return;
        }
    }
    tape_engine(s, engine, 1, sur::TapeMode::kSave);
    tape_engine(s, engine, 0, sur::TapeMode::kRestore);
}

bool heard(const QuorlStream* s, int engine) {
    return s->from[engine] != 0.0f || s->to[engine] != 0.0f;
}

// One engine's block: plain, or as part of a control change.
void engine_block(QuorlStream* s, int engine, const float* const* in, float* left, float* right) {
    if (s->change_engine < 0 && controls_move(s, engine)) {
        if (!s->started || !heard(s, engine))
            snap_controls(s, engine);  // unheard: the new values at once
        else
            start_change(s, engine);
    }
    if (s->change_engine == engine)
        change_block(s, engine, in, left, right);
    else
        run_engine(s, engine, in, left, right);
}

// Processes the gathered block into the delivery planes.
void process_block(QuorlStream* s) {
    const sur::BlockFloatMode block_mode;
    const int32_t n = s->block;
    update_sources(s);
    const float* const* feed = prepare_feed(s);

    const bool still = s->fade_position >= s->fade_frames;
    int alone = -1;  // the one source heard, when nothing moves
    if (still)
        for (int i = 0; i < kSources; ++i)
            if (s->to[i] == 1.0f) alone = i;

    for (int e = 0; e < 2; ++e) {
        if (!s->running[e]) continue;
        if (alone == e)
            engine_block(s, e, feed, s->deliver[0], s->deliver[1]);
        else
            engine_block(s, e, feed, s->wet[e][0], s->wet[e][1]);
        if (s->warm[e] > 0) --s->warm[e];
    }
    if (alone == kDry) {
        memcpy(s->deliver[0], s->gather[0], n * sizeof(float));
        memcpy(s->deliver[1], s->gather[1], n * sizeof(float));
    } else if (alone < 0) {
        const float* source[kSources][2] = {{s->wet[0][0], s->wet[0][1]},
                                            {s->wet[1][0], s->wet[1][1]},
                                            {s->gather[0], s->gather[1]}};
        for (int32_t i = 0; i < n; ++i) {
            float l = 0.0f, r = 0.0f;
            for (int k = 0; k < kSources; ++k) {
                const float g = fade_gain(s, k, static_cast<int64_t>(s->fade_position) + i);
                if (g == 0.0f) continue;
                l = l + source[k][0][i] * g;
                r = r + source[k][1][i] * g;
            }
            s->deliver[0][i] = l;
            s->deliver[1][i] = r;
        }
    }
    const bool wet_heard = heard(s, kHeadphone) || heard(s, kSpeaker);
    if (!still)
        s->fade_position =
            s->fade_position + n >= s->fade_frames ? s->fade_frames : s->fade_position + n;
    if (s->fade_position >= s->fade_frames)
        for (int e = 0; e < 2; ++e) {
            s->from[e] = s->to[e];
            // An engine neither heard nor asked for stops running; a
            // change on it ends with it.
            const bool wanted = s->enabled_target && s->engine_target == e;
            if (s->to[e] == 0.0f && !wanted) {
                s->running[e] = 0;
                if (s->change_engine == e) {  // unheard now: the new values at once
                    s->change_engine = -1;
                    snap_controls(s, e);
                }
            }
        }
    s->wet_pending = wet_heard && s->latency_mode == QUORL_STREAM_LATENCY_BLOCK ? n : 0;
}

// --- sample formats --------------------------------------------------------

struct Pcm16 {
    using Sample = int16_t;
    static void read(const int16_t* in, float* l, float* r, int32_t frames) {
        sur::deinterleave_frames(in, l, r, frames);
    }
    static void write(const float* l, const float* r, int16_t* out, int32_t frames) {
        sur::interleave_frames(l, r, out, frames);
    }
};

// Float input: a NaN becomes 0, anything else is clamped to +-8.0 and
// scaled exactly into the 16-bit scale. Float output is scaled back exactly;
// a NaN becomes 0 and the result is held within +-8.0. Subnormal values
// become zeros of their sign on the way in and out, as the block mode's
// flush would make them; so the conversions give the same bits whatever
// floating-point mode the host runs in, and only a block's processing needs
// the block mode.
struct Float32 {
    using Sample = float;
    static float in(float x) {
        if (!(x == x)) return 0.0f;
        if (fabsf(x) < FLT_MIN) return x * 0.0f;
        if (x > kInputLimit) x = kInputLimit;
        if (x < -kInputLimit) x = -kInputLimit;
        return x * kScale;
    }
    static float out(float x) {
        if (!(x == x)) return 0.0f;
        float y = x * kInverseScale;
        if (fabsf(y) < FLT_MIN) return y * 0.0f;
        if (y > kInputLimit) y = kInputLimit;
        if (y < -kInputLimit) y = -kInputLimit;
        return y;
    }
#if defined(__SSE2__)
    // The same rules on four samples at once, bit for bit: a NaN is masked
    // to +0, a subnormal keeps only its sign bit, and min/max clamp what is
    // left (no NaN by then).
    static __m128 in4(__m128 x) {
        const __m128 sign = _mm_set1_ps(-0.0f);
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        const __m128 tiny = _mm_cmplt_ps(_mm_andnot_ps(sign, x), _mm_set1_ps(FLT_MIN));
        x = _mm_or_ps(_mm_andnot_ps(tiny, x), _mm_and_ps(tiny, _mm_and_ps(x, sign)));
        x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-kInputLimit)), _mm_set1_ps(kInputLimit));
        return _mm_mul_ps(x, _mm_set1_ps(kScale));
    }
    static __m128 out4(__m128 x) {
        const __m128 sign = _mm_set1_ps(-0.0f);
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        __m128 y = _mm_mul_ps(x, _mm_set1_ps(kInverseScale));
        const __m128 tiny = _mm_cmplt_ps(_mm_andnot_ps(sign, y), _mm_set1_ps(FLT_MIN));
        y = _mm_or_ps(_mm_andnot_ps(tiny, y), _mm_and_ps(tiny, _mm_and_ps(y, sign)));
        return _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-kInputLimit)), _mm_set1_ps(kInputLimit));
    }
#endif
    static void read(const float* input, float* l, float* r, int32_t frames) {
        int32_t i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= frames; i += 4) {
            const __m128 a = in4(_mm_loadu_ps(input + 2 * i));      // l0 r0 l1 r1
            const __m128 b = in4(_mm_loadu_ps(input + 2 * i + 4));  // l2 r2 l3 r3
            _mm_storeu_ps(l + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(r + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
#endif
        for (; i < frames; ++i) {
            l[i] = in(input[2 * i]);
            r[i] = in(input[2 * i + 1]);
        }
    }
    static void write(const float* l, const float* r, float* output, int32_t frames) {
        int32_t i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= frames; i += 4) {
            const __m128 a = out4(_mm_loadu_ps(l + i));
            const __m128 b = out4(_mm_loadu_ps(r + i));
            _mm_storeu_ps(output + 2 * i, _mm_unpacklo_ps(a, b));
            _mm_storeu_ps(output + 2 * i + 4, _mm_unpackhi_ps(a, b));
        }
#endif
        for (; i < frames; ++i) {
            output[2 * i] = out(l[i]);
            output[2 * i + 1] = out(r[i]);
        }
    }
};

template <typename Format>
int32_t process(QuorlStream* s, const typename Format::Sample* input,
                typename Format::Sample* output, int32_t frames) {
    using Sample = typename Format::Sample;
    if (!s || frames < 0 || (frames > 0 && (!input || !output))) return QUORL_STREAM_EINVAL;
    if (frames == 0) return 0;
    if (s->passthrough) {
        if (input != output)
            memmove(
                output, input,
                static_cast<size_t>(frames) * static_cast<size_t>(s->channels) * sizeof(Sample));
        return frames;
    }
    s->started = 1;
    const int32_t n = s->block;
    int32_t done = 0;
    while (done < frames) {
        const int32_t room = n - s->fill;
        const int32_t k = frames - done < room ? frames - done : room;
        const Sample* in = input + 2 * static_cast<int64_t>(done);
        Sample* out = output + 2 * static_cast<int64_t>(done);
        Format::read(in, s->gather[0] + s->fill, s->gather[1] + s->fill, k);
        if (s->latency_mode == QUORL_STREAM_LATENCY_BLOCK) {
            Format::write(s->deliver[0] + s->fill, s->deliver[1] + s->fill, out, k);
            s->wet_pending = s->wet_pending > k ? s->wet_pending - k : 0;
            s->fill += k;
            if (s->fill == n) {
                process_block(s);
                s->fill = 0;
            }
        } else if (k == room) {  // the block completes in this call
            process_block(s);
            Format::write(s->deliver[0] + s->fill, s->deliver[1] + s->fill, out, k);
            s->fill = 0;
        } else {  // too late for this block: the frames go out dry
            Format::write(s->gather[0] + s->fill, s->gather[1] + s->fill, out, k);
            s->late += k;
            s->fill += k;
        }
        done += k;
    }
    return frames;
}

void clear_signal(QuorlStream* s) {
    memset(s->planes, 0, kPlanes * static_cast<size_t>(s->block) * sizeof(float));
    s->fill = 0;
    s->wet_pending = 0;
    s->late = 0;
}

}  // namespace

extern "C" {

QUORL_STREAM_API QuorlStream* quorl_stream_create(const QuorlStreamConfig* config) {
    if (!config) return nullptr;
    const int32_t block =
        config->block_frames == 0 ? QUORL_STREAM_DEFAULT_BLOCK : config->block_frames;
    if (config->sample_rate < 1 || config->channels < 1 || block < QUORL_STREAM_MIN_BLOCK ||
        block > QUORL_STREAM_MAX_BLOCK ||
        (config->latency_mode != QUORL_STREAM_LATENCY_BLOCK &&
         config->latency_mode != QUORL_STREAM_LATENCY_ZERO))
        return nullptr;
    QuorlStream* s = static_cast<QuorlStream*>(sur_calloc(sizeof(QuorlStream)));
    if (!s) return nullptr;
    s->sample_rate = config->sample_rate;
    s->channels = config->channels;
    s->block = block;
    s->latency_mode = config->latency_mode;
    s->engine_target = engine_index(config->engine);
    s->enabled_target = 1;
    s->gain_from = s->gain_to = 1.0f;
    s->gain_frames = 1;
    s->gain_position = 1;
    s->fade_frames = 1;
    s->fade_position = 1;
    if (!sur::stream_is_active(config->sample_rate, config->channels)) {
        s->passthrough = 1;
        return s;
    }
    const double rate = config->sample_rate;
    s->gain_frames = s->gain_position = static_cast<int32_t>(ceil(kGainSeconds * rate));
    s->fade_frames = s->fade_position = static_cast<int32_t>(ceil(kFadeSeconds * rate));
    s->warm_blocks = static_cast<int32_t>(ceil(kWarmSeconds * rate / block));
    s->change_engine = -1;
    s->headphone = headp_process_init(nullptr, config->sample_rate, 2, block);
    s->speaker = s->headphone ? spk_process_init(nullptr, config->sample_rate, 2, block) : nullptr;
    s->planes =
        s->speaker ? sur_calloc_array<float>(kPlanes * static_cast<long long>(block)) : nullptr;
    if (s->planes) {
        const size_t a = tape_bytes(s, kHeadphone), b = tape_bytes(s, kSpeaker);
        const size_t bytes = a > b ? a : b;
        s->tape[0] = static_cast<unsigned char*>(sur_calloc(bytes));
        s->tape[1] = s->tape[0] ? static_cast<unsigned char*>(sur_calloc(bytes)) : nullptr;
    }
    if (!s->tape[1]) {
        quorl_stream_destroy(s);
        return nullptr;
    }
    float* p = s->planes;
    float** planes[kPlanes] = {&s->gather[0], &s->gather[1], &s->deliver[0],  &s->deliver[1],
                               &s->feed[0],   &s->feed[1],   &s->wet[0][0],   &s->wet[0][1],
                               &s->wet[1][0], &s->wet[1][1], &s->copy_out[0], &s->copy_out[1]};
    for (float** plane : planes) {
        *plane = p;
        p += block;
    }
    // The first engine is heard at once; the other is built and waits.
    s->running[s->engine_target] = 1;
    s->to[s->engine_target] = s->from[s->engine_target] = 1.0f;
    return s;
}

QUORL_STREAM_API void quorl_stream_destroy(QuorlStream* stream) {
    if (!stream) return;
    headp_process_exit(stream->headphone);
    spk_process_exit(stream->speaker);
    sur_free(stream->planes);
    sur_free(stream->tape[0]);
    sur_free(stream->tape[1]);
    sur_free(stream);
}

QUORL_STREAM_API int32_t quorl_stream_process_s16(QuorlStream* stream, const int16_t* input,
                                                  int16_t* output, int32_t frames) {
    return process<Pcm16>(stream, input, output, frames);
}

QUORL_STREAM_API int32_t quorl_stream_process_f32(QuorlStream* stream, const float* input,
                                                  float* output, int32_t frames) {
    return process<Float32>(stream, input, output, frames);
}

QUORL_STREAM_API int32_t quorl_stream_latency(const QuorlStream* stream) {
    if (!stream) return QUORL_STREAM_EINVAL;
    if (stream->passthrough || stream->latency_mode == QUORL_STREAM_LATENCY_ZERO) return 0;
    return stream->block;
}

QUORL_STREAM_API int32_t quorl_stream_block_frames(const QuorlStream* stream) {
    return stream ? stream->block : QUORL_STREAM_EINVAL;
}

QUORL_STREAM_API int32_t quorl_stream_is_passthrough(const QuorlStream* stream) {
    return stream ? stream->passthrough : QUORL_STREAM_EINVAL;
}

QUORL_STREAM_API int32_t quorl_stream_set_space(QuorlStream* stream, double value) {
    return stream ? set_control(stream, kSpace, value, QUORL_STREAM_DEFAULT_SPACE_HEADPHONE,
                                QUORL_STREAM_DEFAULT_SPACE_SPEAKER)
                  : QUORL_STREAM_EINVAL;
}

QUORL_STREAM_API int32_t quorl_stream_set_bass(QuorlStream* stream, double value) {
    return stream ? set_control(stream, kBass, value, QUORL_STREAM_DEFAULT_BASS,
                                QUORL_STREAM_DEFAULT_BASS)
                  : QUORL_STREAM_EINVAL;
}

QUORL_STREAM_API int32_t quorl_stream_set_definition(QuorlStream* stream, double value) {
    return stream
               ? set_control(stream, kDefinition, value, QUORL_STREAM_DEFAULT_DEFINITION_HEADPHONE,
                             QUORL_STREAM_DEFAULT_DEFINITION_SPEAKER)
               : QUORL_STREAM_EINVAL;
}

QUORL_STREAM_API int32_t quorl_stream_set_input_gain_db(QuorlStream* stream, double db) {
    if (!stream || !isfinite(db)) return QUORL_STREAM_EINVAL;
    if (stream->passthrough) return QUORL_STREAM_OK;
    if (db < -60.0) db = -60.0;
    if (db > 12.0) db = 12.0;
    float target;
    {
        const sur::DesignFloatMode design_mode;
        target = static_cast<float>(pow(10.0, db / 20.0));
    }
    if (!stream->started) {
        stream->gain_from = stream->gain_to = target;
        stream->gain_position = stream->gain_frames;
        return QUORL_STREAM_OK;
    }
    stream->gain_from = input_gain_at(stream, stream->gain_position);
    stream->gain_to = target;
    stream->gain_position = 0;
    return QUORL_STREAM_OK;
}

QUORL_STREAM_API int32_t quorl_stream_set_engine(QuorlStream* stream, int32_t engine) {
    if (!stream) return QUORL_STREAM_EINVAL;
    if (stream->passthrough) return QUORL_STREAM_OK;
    stream->engine_target = engine_index(engine);
    if (!stream->started) update_sources(stream);
    return QUORL_STREAM_OK;
}

QUORL_STREAM_API int32_t quorl_stream_set_enabled(QuorlStream* stream, int32_t enabled) {
    if (!stream || (enabled != 0 && enabled != 1)) return QUORL_STREAM_EINVAL;
    stream->enabled_target = enabled;
    if (stream->passthrough) return QUORL_STREAM_OK;
    if (!stream->started) update_sources(stream);
    return QUORL_STREAM_OK;
}

QUORL_STREAM_API int32_t quorl_stream_is_idle(const QuorlStream* stream) {
    if (!stream) return QUORL_STREAM_EINVAL;
    if (stream->enabled_target) return 0;
    if (stream->passthrough) return 1;
    const bool still = stream->fade_position >= stream->fade_frames;
    return still && stream->to[kDry] == 1.0f && !stream->running[0] && !stream->running[1] &&
           stream->wet_pending == 0;
}

QUORL_STREAM_API void quorl_stream_reset(QuorlStream* stream) {
    if (!stream || stream->passthrough) {
        if (stream) stream->late = 0;
        return;
    }
    const sur::BlockFloatMode block_mode;
    stream->started = 0;
    clear_signal(stream);
    engine_clear_states(stream->headphone);
    engine_clear_states(stream->speaker);
    stream->change_engine = -1;
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < kControls; ++i) {
            Control& c = stream->controls[i];
            if (!c.set) continue;
            c.current[e] = c.target;
            if (i != kDefinition) apply(stream, e, i, c.target);
        }
        renew_definition(stream, e);
    }
    stream->gain_from = stream->gain_to;
    stream->gain_position = stream->gain_frames;
    for (int e = 0; e < 2; ++e) {
        stream->running[e] = 0;
        stream->warm[e] = 0;
    }
    for (int i = 0; i < kSources; ++i) stream->from[i] = stream->to[i] = -1.0f;
    update_sources(stream);
    for (int e = 0; e < 2; ++e)
        if (stream->to[e] == 0.0f) stream->running[e] = 0;
}

QUORL_STREAM_API int64_t quorl_stream_late_frames(const QuorlStream* stream) {
    return stream ? stream->late : QUORL_STREAM_EINVAL;
}

}  // extern "C"
