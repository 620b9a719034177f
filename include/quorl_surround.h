/* Quorl Surround: real-time surround effect for 16-bit interleaved stereo.
 *
 * One instance per stream. Create it with process_init(), hand it blocks of
 * 2 x frame_length interleaved samples with surround_pro_in_out(), move the
 * three controls between blocks, and release it with process_exit().
 * Calls on one instance must be serialised by the host; distinct instances
 * are independent and may run on different threads at once.
 *
 * What an integrator needs to know:
 *
 * - Block size. surround_pro_in_out() needs exactly frame_length frames per
 *   call. A shorter call does not process fewer frames: the engine still
 *   runs a whole block, the missing frames being whatever the previous
 *   block left in its work buffer, so stale samples are processed as signal.
 *   Hosts whose block size differs from frame_length or changes from call to
 *   call (most audio servers and plugin hosts) should use the streaming
 *   layer, quorl_stream.h, which takes any number of frames per call.
 * - Latency: none. The engines have no look-ahead; output frame i of a
 *   block is computed from input frames up to i.
 * - Real-time safety. surround_pro_in_out(), set_space() and set_bass()
 *   allocate nothing, take no lock, log nothing and touch no file.
 *   set_defintion() redesigns a filter when its target moves by more than
 *   0.2 dB, which allocates and frees memory: it is not real-time safe.
 *   process_init() and process_exit() allocate and free.
 * - Floating-point environment. process_init(), surround_pro_in_out() and
 *   the setters set the floating-point control register (MXCSR on x86-64,
 *   FPCR/FPSCR on ARM) for their own duration and restore the caller's on
 *   return: round to nearest for everything, subnormals flushed to zero
 *   while blocks are processed and kept while filters are designed. The host's own settings (flush-to-zero,
 *   another rounding mode) neither change the output nor are changed.
 * - Controls are doubles on a 0..1 scale, mapped to gains as below. Values
 *   outside 0..1 are not clamped: they follow the same mapping beyond its
 *   ends (set_space(h, 1.5) is 5 dB above set_space(h, 1)). A NaN or an
 *   infinity, or a value whose gain would overflow, is ignored and leaves the
 *   control where it was. Defaults, as the control value that gives the
 *   default gain (to three decimals; process_init does not call the setters):
 *
 *     control     headphone (mode 1)           speaker (other modes)
 *     space       -8..+2 dB, default 0.490     -17..-7 dB, default 0.788
 *     bass        0..+10 dB, default 0.461     0..+10 dB, default 0.461
 *     definition  0..+8 dB shelf, default 0.5  0..+5 dB shelf, default 0.6
 *
 *   space is the gain of the side signal, bass the level of the generated
 *   bass harmonics, definition the gain of a treble shelf (2700 Hz in the
 *   headphone engine).
 * - ABI. The exported names, including the spelling set_defintion, are part
 *   of the binary interface and stay as they are. */
#ifndef QUORL_SURROUND_H
#define QUORL_SURROUND_H

#include <stdint.h>

#if defined(_WIN32)
#define SUR_API __declspec(dllexport)
#else
#define SUR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EffectHandle EffectHandle; /* opaque */

/** Mode 1 selects the headphone virtualizer; every other mode the
 *  loudspeaker widener. */
#define QUORL_MODE_HEADPHONE 1
#define QUORL_MODE_SPEAKER 0

/** Creates an instance for a stream of `sample_rate` Hz with `channels`
 *  channels, processing blocks of `frame_length` frames. `previous` is
 *  ignored. Streams below 32000 Hz or with a channel count other than 2 are
 *  passed through unchanged. Returns null when memory runs out or when
 *  `frame_length` is below 1 or too large to size the work buffers. */
SUR_API EffectHandle* process_init(void* previous, int32_t sample_rate,
                                   int32_t channels, int32_t frame_length,
                                   int32_t mode);

/** Processes `count` interleaved 16-bit samples (both channels together,
 *  left first) from `input` into `output`. `count` must be
 *  2 x frame_length; a shorter block is processed as a whole block whose
 *  missing tail is what the previous block left in the work buffer (stale
 *  samples processed as signal), a longer one as consecutive blocks.
 *  Input and output may be the same buffer. Nothing outside the first
 *  `count` samples of either buffer is touched; a count of 0 or less touches
 *  neither buffer but still advances the engine by one block. A stream the
 *  library does not process is copied unchanged. Real-time safe. */
SUR_API void surround_pro_in_out(EffectHandle* handle, const int16_t* input,
                                 int16_t* output, int32_t count);

/** Space control, 0..1: gain of the side signal, -8..+2 dB (headphone) or
 *  -17..-7 dB (speaker), linear in dB. Takes effect from the next block.
 *  Real-time safe. */
SUR_API void set_space(EffectHandle* handle, double value);

/** Bass control, 0..1: level of the generated bass harmonics, 0..+10 dB,
 *  linear in dB. Takes effect from the next block. Real-time safe. */
SUR_API void set_bass(EffectHandle* handle, double value);

/** Definition control, 0..1: gain of the treble shelf, 0..+8 dB (headphone)
 *  or 0..+5 dB (speaker), linear in dB. The shelf is only redesigned when the
 *  target moves by more than 0.2 dB; a redesign allocates the new filter and
 *  frees the old one, so this setter is not real-time safe (call it off the
 *  audio thread, or use the streaming layer). If the allocation fails, the
 *  old shelf stays. The name's spelling is part of the ABI. */
SUR_API void set_defintion(EffectHandle* handle, double value);

/** Releases an instance and everything it owns. Null is accepted. */
SUR_API void process_exit(EffectHandle* handle);

#ifdef __cplusplus
}
#endif

#endif /* QUORL_SURROUND_H */
