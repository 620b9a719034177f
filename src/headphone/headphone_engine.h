// Headphone virtualizer (mode 1): context, construction, controls, graph.
#ifndef SUR_HEADPHONE_ENGINE_H
#define SUR_HEADPHONE_ENGINE_H

#include <stdint.h>

#include "delay/delay_line.h"
#include "dynamics/dynamics.h"
#include "filters/iir_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HEADP_REFLECTIONS 9
#define HEADP_WORK_BLOCKS 22

typedef struct HeadphoneEngine {
    int32_t channels;
    int32_t sample_rate;   // Hz
    int32_t frame_length;  // frames per block
    float input_gain;
    float space_gain;  // side gain, written by headp_set_space
    float bass_gain;   // harmonics gain, written by headp_set_bass
    float mid_gain;
    float definition_db;  // gain the definition shelf was last designed with
    float reflection_gain;
    IirFilter* highpass_60;
    IirFilter* lowpass_300;
    IirFilter* shelf_200;
    IirFilter* peak_7000;
    IirFilter* shelf_300_a;
    IirFilter* definition_shelf;
    IirFilter* side_peak;
    DelayLine* reflection_delay[HEADP_REFLECTIONS];
    DelayLine* interaural_delay[HEADP_REFLECTIONS];
    DelayLine* crossfeed_delay;
    HarmonicGenerator* harmonics;
    IirFilter* shelf_300_b;
    IirFilter* shelf_1500;
    IirFilter* shelf_300_c;
    IirFilter* shelf_800;
    IirFilter* band_low;
    IirFilter* band_mid;
    IirFilter* band_high;
    IirFilter* lowpass_5500;
    AllpassFilter* reflection_allpass[HEADP_REFLECTIONS];
    DrcLimiter* limiter;
    float* work;  // owned: HEADP_WORK_BLOCKS blocks of frame_length
} HeadphoneEngine;

SUR_API HeadphoneEngine* headp_process_init(HeadphoneEngine* previous, int32_t sample_rate,
                                            int32_t channels, int32_t frame_length);
SUR_API void headp_process_exit(HeadphoneEngine* engine);
SUR_API void headp_set_space(HeadphoneEngine* engine, double value);
SUR_API void headp_set_bass(HeadphoneEngine* engine, double value);
SUR_API void headp_set_defintion(HeadphoneEngine* engine, double value);
SUR_API void headp_surround_pro_in_out(HeadphoneEngine* engine, const int16_t* input,
                                       int16_t* output, int32_t count);

SUR_API void surround_pro(HeadphoneEngine* engine, float* left, float* right);
SUR_API void XT_pro(HeadphoneEngine* engine, const float* left, const float* right, float* base,
                    int32_t n);
SUR_API void ER_pro(HeadphoneEngine* engine, const float* source, float* destination,
                    float* scratch, int32_t n);

#ifdef __cplusplus
}

namespace sur {
struct StateTape;
}

// Clears every signal state (filters, delay lines, allpass sections,
// envelope, limiter, work buffer) and keeps the controls: the recovery
// after a non-finite value has entered the graph.
void engine_clear_states(HeadphoneEngine* engine);
// False when a recursive state holds an infinity or a NaN.
bool engine_states_finite(const HeadphoneEngine* engine);
// The definition setter without allocation (the shelf redesigned in place).
void engine_set_definition_in_place(HeadphoneEngine* engine, double value);
// Measures, saves or restores every running state (api/state_tape.h).
void engine_tape_states(HeadphoneEngine* engine, sur::StateTape& tape);
#endif

#endif
