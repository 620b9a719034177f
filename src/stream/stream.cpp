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
#include <math.h>
#include <string.h>

#include "api/float_mode.h"
#include "api/pcm_block.h"
#include "api/sur_alloc.h"
#include "headphone/headphone_engine.h"
#include "quorl_stream.h"
#include "speaker/speaker_engine.h"

namespace {

// Space, bass and definition move to a new value in equal steps, one per
// internal block, over this time (or one block when a block is longer).
constexpr double kGlideSeconds = 0.040;
// The input gain moves frame by frame over this time.
constexpr double kGainSeconds = 0.040;
// Engine switch and on/off crossfade, frame by frame.
constexpr double kFadeSeconds = 0.030;
// A cleared engine runs unheard this long before it is faded in: its
// longest reflection path is 36 ms.
constexpr double kWarmSeconds = 0.050;
// Float input is clamped to +-8.0 (+18 dBFS) before the 16-bit scale.
constexpr float kInputLimit = 8.0f;
constexpr float kScale = 32768.0f;
constexpr float kInverseScale = 1.0f / 32768.0f;  // exact: a power of two

enum Source { kHeadphone = 0, kSpeaker = 1, kDry = 2, kSources = 3 };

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

// The crossfade's curve: 3p^2 - 2p^3, smooth at both ends.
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
    float* planes;               // owned: the eight planes below, N floats each
    float* gather[2];            // input of the block being gathered (sanitised, 16-bit scale)
    float* deliver[2];           // output of the last processed block (16-bit scale)
    float* wet[2][2];            // each engine's output while sources are mixed
    int32_t fill;                // frames gathered into the current block

    Control space, bass, definition;
    double glide_step;  // control units per block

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
    return s->gain_from + (s->gain_to - s->gain_from) * p;
}

// --- controls --------------------------------------------------------------

void apply_space(QuorlStream* s, int engine, double value) {
    if (engine == kHeadphone)
        headp_set_space(s->headphone, value);
    else
        spk_set_space(s->speaker, value);
}

void apply_bass(QuorlStream* s, int engine, double value) {
    if (engine == kHeadphone)
        headp_set_bass(s->headphone, value);
    else
        spk_set_bass(s->speaker, value);
}

void apply_definition(QuorlStream* s, int engine, double value) {
    if (engine == kHeadphone)
        engine_set_definition_in_place(s->headphone, value);
    else
        engine_set_definition_in_place(s->speaker, value);
}

// The definition shelf as a new engine has it with `c` set (or never set):
// designed from the construction gain, then given the control, with the
// setter's threshold measured from the construction gain.
void renew_definition(QuorlStream* s, int engine, const Control& c) {
    static const double kConstruction[2] = {0.5, 0.6};  // 4 dB of 8, 3 dB of 5
    if (engine == kHeadphone)
        s->headphone->definition_db = 1e30f;
    else
        s->speaker->definition_db = 1e30f;
    apply_definition(s, engine, kConstruction[engine]);
    if (c.set) apply_definition(s, engine, c.current[engine]);
}

using Apply = void (*)(QuorlStream*, int, double);

// Moves one control a block's step towards its target (at once when the
// stream has not started or the engine is not running).
void step_control(QuorlStream* s, Control& c, Apply apply) {
    if (!c.set) return;
    for (int e = 0; e < 2; ++e) {
        double& v = c.current[e];
        if (v == c.target) continue;
        if (!s->started || !s->running[e]) {
            v = c.target;
        } else if (v < c.target) {
            v = c.target - v <= s->glide_step ? c.target : v + s->glide_step;
        } else {
            v = v - c.target <= s->glide_step ? c.target : v - s->glide_step;
        }
        apply(s, e, v);
    }
}

void snap_control(QuorlStream* s, Control& c, Apply apply) {
    if (!c.set) return;
    for (int e = 0; e < 2; ++e) {
        if (c.current[e] == c.target) continue;
        c.current[e] = c.target;
        apply(s, e, c.target);
    }
}

// `headphone` and `speaker`: the control values of the engines'
// construction values, where a first glide starts.
int32_t set_control(QuorlStream* s, Control& c, double value, Apply apply, double headphone,
                    double speaker) {
    if (!s || !isfinite(value)) return QUORL_STREAM_EINVAL;
    if (s->passthrough) return QUORL_STREAM_OK;
    if (!c.set) {
        c.set = true;
        c.current[kHeadphone] = headphone;
        c.current[kSpeaker] = speaker;
    }
    c.target = clamp_unit(value);
    if (!s->started) snap_control(s, c, apply);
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

// The input gain into W0/W1 of `engine` from the gathered block.
void feed_engine(QuorlStream* s, float* left, float* right) {
    const int32_t n = s->block;
    if (s->gain_position >= s->gain_frames && s->gain_to == 1.0f) {
        memcpy(left, s->gather[0], n * sizeof(float));
        memcpy(right, s->gather[1], n * sizeof(float));
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const float g = input_gain_at(s, static_cast<int64_t>(s->gain_position) + i);
        left[i] = s->gather[0][i] * g;
        right[i] = s->gather[1][i] * g;
    }
    s->gain_position =
        s->gain_position + n >= s->gain_frames ? s->gain_frames : s->gain_position + n;
}

float* engine_work(QuorlStream* s, int engine) {
    return engine == kHeadphone ? s->headphone->work : s->speaker->work;
}

// Runs one engine over the block in its work planes; `left`/`right` receive
// its output.
void run_engine(QuorlStream* s, int engine, float* left, float* right) {
    const size_t bytes = static_cast<size_t>(s->block) * sizeof(float);
    auto take = [&](const float* l, const float* r) {
        memcpy(left, l, bytes);
        memcpy(right, r, bytes);
    };
    if (engine == kHeadphone)
        sur::run_block_planes(s->headphone, surround_pro, take);
    else
        sur::run_block_planes(s->speaker, spk_surround_pro, take);
}

// Processes the gathered block into the delivery planes.
void process_block(QuorlStream* s) {
    const int32_t n = s->block;
    step_control(s, s->space, apply_space);
    step_control(s, s->bass, apply_bass);
    step_control(s, s->definition, apply_definition);
    update_sources(s);

    // Feed every running engine the same gained input.
    int fed = -1;
    for (int e = 0; e < 2; ++e) {
        if (!s->running[e]) continue;
        float* work = engine_work(s, e);
        if (fed < 0) {
            feed_engine(s, work, work + n);
            fed = e;
        } else {
            memcpy(work, engine_work(s, fed), 2 * static_cast<size_t>(n) * sizeof(float));
        }
    }
    if (fed < 0 && s->gain_position < s->gain_frames)  // keep the gain ramp's time
        s->gain_position =
            s->gain_position + n >= s->gain_frames ? s->gain_frames : s->gain_position + n;

    const bool still = s->fade_position >= s->fade_frames;
    int alone = -1;  // the one source heard, when nothing moves
    if (still)
        for (int i = 0; i < kSources; ++i)
            if (s->to[i] == 1.0f) alone = i;

    bool wet_heard = false;
    for (int e = 0; e < 2; ++e) {
        if (!s->running[e]) continue;
        if (alone == e) {
            run_engine(s, e, s->deliver[0], s->deliver[1]);
        } else {
            run_engine(s, e, s->wet[e][0], s->wet[e][1]);
        }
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
    for (int e = 0; e < 2; ++e)
        if (s->from[e] != 0.0f || s->to[e] != 0.0f) wet_heard = true;
    if (!still)
        s->fade_position =
            s->fade_position + n >= s->fade_frames ? s->fade_frames : s->fade_position + n;
    if (s->fade_position >= s->fade_frames)
        for (int e = 0; e < 2; ++e) {
            s->from[e] = s->to[e];
            // An engine neither heard nor asked for stops running.
            const bool wanted = s->enabled_target && s->engine_target == e;
            if (s->to[e] == 0.0f && !wanted) s->running[e] = 0;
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
// a NaN becomes 0 and the result is held within +-8.0.
struct Float32 {
    using Sample = float;
    static float in(float x) {
        if (!(x == x)) return 0.0f;
        if (x > kInputLimit) x = kInputLimit;
        if (x < -kInputLimit) x = -kInputLimit;
        return x * kScale;
    }
    static float out(float x) {
        if (!(x == x)) return 0.0f;
        float y = x * kInverseScale;
        if (y > kInputLimit) y = kInputLimit;
        if (y < -kInputLimit) y = -kInputLimit;
        return y;
    }
    static void read(const float* input, float* l, float* r, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i) {
            l[i] = in(input[2 * i]);
            r[i] = in(input[2 * i + 1]);
        }
    }
    static void write(const float* l, const float* r, float* output, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i) {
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
    const sur::BlockFloatMode block_mode;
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
    memset(s->planes, 0, 8 * static_cast<size_t>(s->block) * sizeof(float));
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
    s->glide_step = static_cast<double>(block) / (kGlideSeconds * rate);
    if (s->glide_step > 1.0) s->glide_step = 1.0;
    s->gain_frames = s->gain_position = static_cast<int32_t>(ceil(kGainSeconds * rate));
    s->fade_frames = s->fade_position = static_cast<int32_t>(ceil(kFadeSeconds * rate));
    s->warm_blocks = static_cast<int32_t>(ceil(kWarmSeconds * rate / block));
    s->headphone = headp_process_init(nullptr, config->sample_rate, 2, block);
    s->speaker = s->headphone ? spk_process_init(nullptr, config->sample_rate, 2, block) : nullptr;
    s->planes = s->speaker ? sur_calloc_array<float>(8 * static_cast<long long>(block)) : nullptr;
    if (!s->planes) {
        quorl_stream_destroy(s);
        return nullptr;
    }
    float* p = s->planes;
    float** planes[8] = {&s->gather[0], &s->gather[1], &s->deliver[0], &s->deliver[1],
                         &s->wet[0][0], &s->wet[0][1], &s->wet[1][0],  &s->wet[1][1]};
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
    return stream ? set_control(stream, stream->space, value, apply_space,
                                QUORL_STREAM_DEFAULT_SPACE_HEADPHONE,
                                QUORL_STREAM_DEFAULT_SPACE_SPEAKER)
                  : QUORL_STREAM_EINVAL;
}

QUORL_STREAM_API int32_t quorl_stream_set_bass(QuorlStream* stream, double value) {
    return stream ? set_control(stream, stream->bass, value, apply_bass, QUORL_STREAM_DEFAULT_BASS,
                                QUORL_STREAM_DEFAULT_BASS)
                  : QUORL_STREAM_EINVAL;
}

QUORL_STREAM_API int32_t quorl_stream_set_definition(QuorlStream* stream, double value) {
    return stream ? set_control(stream, stream->definition, value, apply_definition,
                                QUORL_STREAM_DEFAULT_DEFINITION_HEADPHONE,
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
    snap_control(stream, stream->space, apply_space);
    snap_control(stream, stream->bass, apply_bass);
    for (int e = 0; e < 2; ++e) {
        if (stream->definition.set) stream->definition.current[e] = stream->definition.target;
        renew_definition(stream, e, stream->definition);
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
