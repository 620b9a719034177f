// Loudspeaker widener (every mode but 1): context, construction, controls,
// graph.
#ifndef SUR_SPEAKER_ENGINE_H
#define SUR_SPEAKER_ENGINE_H

#include <stdint.h>

#include "delay/delay_line.h"
#include "dynamics/dynamics.h"
#include "filters/iir_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPK_WORK_BLOCKS 18

typedef struct SpeakerEngine {
    int32_t channels;
    int32_t sample_rate;   // Hz
    int32_t frame_length;  // frames per block
    float matrix_gain;
    float space_gain;  // written by spk_set_space
    float bass_gain;   // written by spk_set_bass
    float main_gain;
    float definition_db;  // gain of the current definition shelf
    IirFilter* side_peak;
    IirFilter* highpass_40;
    IirFilter* lowpass_250;
    IirFilter* shelf_500;
    IirFilter* definition_shelf;
    IirFilter* band_low;
    IirFilter* band_mid;
    IirFilter* band_high;
    DelayLine* crossfeed_delay;
    DelayLine* comb_delay;
    HarmonicGenerator* harmonics;
    DrcLimiter* limiter;
    float* work;  // owned: SPK_WORK_BLOCKS blocks of frame_length
} SpeakerEngine;

SUR_API SpeakerEngine* spk_process_init(SpeakerEngine* previous, int32_t sample_rate,
                                        int32_t channels, int32_t frame_length);
SUR_API void spk_process_exit(SpeakerEngine* engine);
SUR_API void spk_set_space(SpeakerEngine* engine, double value);
SUR_API void spk_set_bass(SpeakerEngine* engine, double value);
SUR_API void spk_set_defintion(SpeakerEngine* engine, double value);
SUR_API void spk_surround_pro_in_out(SpeakerEngine* engine, const int16_t* input, int16_t* output,
                                     int32_t count);

SUR_API void spk_surround_pro(SpeakerEngine* engine, float* left, float* right);
SUR_API void spk_XT_pro(SpeakerEngine* engine, const float* left, const float* right, float* out,
                        int32_t count);

#ifdef __cplusplus
}

namespace sur {
struct StateTape;
}

// Clears every signal state and keeps the controls: the recovery after a
// non-finite value has entered the graph.
void engine_clear_states(SpeakerEngine* engine);
// False when a recursive state holds an infinity or a NaN.
bool engine_states_finite(const SpeakerEngine* engine);
// The definition setter without allocation (the shelf redesigned in place).
void engine_set_definition_in_place(SpeakerEngine* engine, double value);
// Measures, saves or restores every running state (api/state_tape.h).
void engine_tape_states(SpeakerEngine* engine, sur::StateTape& tape);
#endif

#endif
