/* Quorl Surround: real-time surround effect for 16-bit interleaved stereo.
 *
 * One instance per stream. Create it with process_init(), hand it blocks of
 * 2 x frame_length interleaved samples with surround_pro_in_out(), move the
 * three controls between blocks, and release it with process_exit().
 * Calls on one instance must be serialised by the host; distinct instances
 * are independent and may run on different threads at once. */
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
 *  left first) from `input` into `output`. `count` is normally
 *  2 x frame_length; a shorter block is processed as a whole block whose
 *  missing tail keeps the previous samples, a longer one as consecutive
 *  blocks. Input and output may be the same buffer. Nothing outside the
 *  first `count` samples of either buffer is touched. */
SUR_API void surround_pro_in_out(EffectHandle* handle, const int16_t* input,
                                 int16_t* output, int32_t count);

/** Space control, 0..1: gain of the side signal. Takes effect from the
 *  next block. */
SUR_API void set_space(EffectHandle* handle, double value);

/** Bass control, 0..1: level of the generated bass harmonics (0 to +10 dB). */
SUR_API void set_bass(EffectHandle* handle, double value);

/** Definition control, 0..1: gain of the treble shelf. The shelf is only
 *  redesigned when the target moves by more than 0.2 dB. */
SUR_API void set_defintion(EffectHandle* handle, double value);

/** Releases an instance and everything it owns. Null is accepted. */
SUR_API void process_exit(EffectHandle* handle);

#ifdef __cplusplus
}
#endif

#endif /* QUORL_SURROUND_H */
