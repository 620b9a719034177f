/* Quorl Surround streaming layer: any block size, 16-bit or float, smooth
 * controls, engine switch and bypass.
 *
 * The block entry of quorl_surround.h needs exactly frame_length frames per
 * call. A stream takes any number of frames per call (0 to millions),
 * interleaved, in place or not, and cuts them into internal blocks of
 * `block_frames` frames for the engines. Both engines are built when the
 * stream is created, so moving controls, switching engines and turning the
 * effect on and off allocate nothing.
 *
 * Latency. With QUORL_STREAM_LATENCY_BLOCK (the default) the output is the
 * processed input delayed by exactly block_frames frames, whatever the call
 * sizes; the first block_frames output frames are silence. With
 * QUORL_STREAM_LATENCY_ZERO the latency is 0 and the host promises to call
 * with whole multiples of block_frames; frames of a call that leaves a block
 * unfinished cannot be processed in time and come out dry (the input,
 * unprocessed), counted by quorl_stream_late_frames(). Either way the
 * latency a stream reports never changes during its life.
 *
 * Exactness. With controls held constant, the 16-bit output is bit for bit
 * surround_pro_in_out() run on whole internal blocks of the same input (with
 * the same setters called before the first block), delayed by the latency.
 * A control set before the first frame takes effect at once, with no glide.
 *
 * Scale. Float samples are full scale at +-1.0 and enter the engines
 * unquantised (x 32768, the 16-bit scale); float output leaves before the
 * 16-bit rounding and saturation, within +-1.0 from the engines. NaN input
 * samples become 0 and others (infinities included) are clamped to +-8.0
 * (+18 dBFS) before the engine; the dry path (bypass, late frames) gives
 * the same sanitised samples back, so it may reach +-8.0. A pass-through
 * stream copies its input unchanged, float bits and all.
 *
 * Changes while audio plays. The input gain moves along a smooth curve over
 * 40 ms. A change of space, bass or definition starts with the next
 * internal block in a copy of the heard engine's state that runs unheard
 * for 50 ms (so that nothing the change sets off in the engine's delays is
 * heard), then the two are crossfaded over 30 ms: the new setting is fully
 * heard 80 ms after the call, and meanwhile the engine runs twice per block
 * and its state is copied four times per block. A
 * change arriving meanwhile follows when the first has ended. An engine
 * switch clears the new engine, runs it unheard for 50 ms and crossfades
 * over 30 ms; turning the effect off crossfades to the dry input over
 * 30 ms, turning it on warms the engine for 50 ms first. Each of these is a
 * single call; none allocates.
 *
 * Pass-through. Streams below 32000 Hz or with a channel count other than 2
 * are copied unchanged with zero latency; quorl_stream_is_passthrough()
 * says so. Their controls are accepted and ignored.
 *
 * Threads. One stream is not safe for concurrent calls: process, setters
 * and queries on one stream must be serialised by the host. The setters are
 * real-time safe (no allocation, lock, log or file access) and may be
 * called between any two process calls. Distinct streams are independent.
 */
#ifndef QUORL_STREAM_H
#define QUORL_STREAM_H

#include <stdint.h>

#if defined(_WIN32)
#define QUORL_STREAM_API __declspec(dllexport)
#else
#define QUORL_STREAM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorlStream QuorlStream; /* opaque */

/** Engines, as the mode numbers of quorl_surround.h: 1 is the headphone
 *  virtualizer, every other value the loudspeaker widener. */
#define QUORL_STREAM_ENGINE_HEADPHONE 1
#define QUORL_STREAM_ENGINE_SPEAKER 0

/** Latency modes (see the top of this header). */
#define QUORL_STREAM_LATENCY_BLOCK 0
#define QUORL_STREAM_LATENCY_ZERO 1

/** Internal block size: the default, and the accepted range. */
#define QUORL_STREAM_DEFAULT_BLOCK 256
#define QUORL_STREAM_MIN_BLOCK 16
#define QUORL_STREAM_MAX_BLOCK 8192

/** Results. Processing returns the number of frames it was given (>= 0). */
#define QUORL_STREAM_OK 0
#define QUORL_STREAM_EINVAL (-22) /* a null pointer, a negative count, a
                                     value out of range or not finite */

/** What a stream is created for. Zero-fill it, then set what you need:
 *  a zero block_frames takes QUORL_STREAM_DEFAULT_BLOCK, a zero
 *  latency_mode QUORL_STREAM_LATENCY_BLOCK. */
typedef struct QuorlStreamConfig {
    int32_t sample_rate;  /* Hz, > 0 */
    int32_t channels;     /* > 0; only 2 is processed */
    int32_t engine;       /* QUORL_STREAM_ENGINE_*: the engine heard first */
    int32_t block_frames; /* 0, or QUORL_STREAM_MIN_BLOCK..QUORL_STREAM_MAX_BLOCK */
    int32_t latency_mode; /* QUORL_STREAM_LATENCY_* */
} QuorlStreamConfig;

/** Creates a stream. Returns null when `config` is null or out of range
 *  (sample_rate or channels below 1, block_frames or latency_mode not
 *  allowed) or when memory runs out. Allocates; not real-time safe. */
QUORL_STREAM_API QuorlStream* quorl_stream_create(const QuorlStreamConfig* config);

/** Releases a stream and everything it owns. Null is accepted. */
QUORL_STREAM_API void quorl_stream_destroy(QuorlStream* stream);

/** Processes `frames` interleaved frames of `channels` samples each from
 *  `input` into `output`; they may be the same buffer (or not overlap at
 *  all). Returns `frames`, or QUORL_STREAM_EINVAL (nothing touched) for a
 *  null stream, a negative count, or a null buffer with frames > 0. */
QUORL_STREAM_API int32_t quorl_stream_process_s16(QuorlStream* stream, const int16_t* input,
                                                  int16_t* output, int32_t frames);
QUORL_STREAM_API int32_t quorl_stream_process_f32(QuorlStream* stream, const float* input,
                                                  float* output, int32_t frames);

/** Latency in frames: block_frames, or 0 in the zero-latency mode and for
 *  pass-through streams. Constant for the stream's life. This and the
 *  other queries return QUORL_STREAM_EINVAL for a null stream. */
QUORL_STREAM_API int32_t quorl_stream_latency(const QuorlStream* stream);

/** The internal block size in frames. */
QUORL_STREAM_API int32_t quorl_stream_block_frames(const QuorlStream* stream);

/** 1 when the stream copies its input unchanged (below 32000 Hz or not
 *  stereo), 0 when it processes. */
QUORL_STREAM_API int32_t quorl_stream_is_passthrough(const QuorlStream* stream);

/** Controls, 0..1, real-time safe. Values are clamped to 0..1; a value that
 *  is not finite is refused (QUORL_STREAM_EINVAL) and changes nothing. Set
 *  before the first processed frame, a value takes effect at once (exactly
 *  as the library's setter called before its first block); later it is
 *  crossfaded in (see the top of this header), so no change clicks. The
 *  engines' construction values correspond to QUORL_STREAM_DEFAULT_*
 *  below. */
QUORL_STREAM_API int32_t quorl_stream_set_space(QuorlStream* stream, double value);
QUORL_STREAM_API int32_t quorl_stream_set_bass(QuorlStream* stream, double value);
QUORL_STREAM_API int32_t quorl_stream_set_definition(QuorlStream* stream, double value);

/** Input gain in dB ahead of the engines (default 0), -60..+12 (clamped),
 *  smoothed like the controls: room for the limiter with loud material. */
QUORL_STREAM_API int32_t quorl_stream_set_input_gain_db(QuorlStream* stream, double db);

/** Chooses the engine heard: 1 (QUORL_STREAM_ENGINE_HEADPHONE) the
 *  headphone engine, any other number the speaker engine, as the library's
 *  modes. A change crossfades from one engine to the other; set before the
 *  first processed frame it takes effect at once. Real-time safe. */
QUORL_STREAM_API int32_t quorl_stream_set_engine(QuorlStream* stream, int32_t engine);

/** Turns the effect on (1, the default) or off (0); any other value is
 *  refused (QUORL_STREAM_EINVAL). Both crossfade with the dry input delayed
 *  by the same latency, so neither level nor timing jumps. Set before the
 *  first processed frame, it takes effect at once. */
QUORL_STREAM_API int32_t quorl_stream_set_enabled(QuorlStream* stream, int32_t enabled);

/** 1 when the stream is off and its output no longer holds any of the
 *  effect's signal (the crossfade has ended and left the latency buffer):
 *  from then on the output is the dry input delayed by the latency, and a
 *  host may stop calling. 0 otherwise. A pass-through stream is always
 *  idle when off. */
QUORL_STREAM_API int32_t quorl_stream_is_idle(const QuorlStream* stream);

/** Clears every signal state, the latency buffer, the late-frame count and
 *  any change or crossfade in progress (controls jump to their targets), as
 *  if the stream were new with the current settings: the next frames are
 *  processed exactly as by a new stream given the same setters before its
 *  first frame. Null is accepted. Real-time safe. */
QUORL_STREAM_API void quorl_stream_reset(QuorlStream* stream);

/** Frames that came out dry because a zero-latency stream was called with
 *  a count that left an internal block unfinished. Always 0 otherwise. */
QUORL_STREAM_API int64_t quorl_stream_late_frames(const QuorlStream* stream);

/** Control values (0..1) that give each engine's construction values
 *  (space 0.7 and 0.35, bass 1.7, definition +4 and +3 dB) as closely as
 *  the setters' mappings allow. A control never set leaves each engine at
 *  its construction value; once set, one value drives both engines. */
#define QUORL_STREAM_DEFAULT_SPACE_HEADPHONE 0.4902
#define QUORL_STREAM_DEFAULT_SPACE_SPEAKER 0.7881
#define QUORL_STREAM_DEFAULT_BASS 0.4609
#define QUORL_STREAM_DEFAULT_DEFINITION_HEADPHONE 0.5
#define QUORL_STREAM_DEFAULT_DEFINITION_SPEAKER 0.6

#ifdef __cplusplus
}
#endif

#endif /* QUORL_STREAM_H */
