// Crossover band records and the release routine shared by every IirFilter.
#include "filters/iir_filter.h"

#include "base/sur_alloc.h"
#include "filters/crossover_tables.h"

namespace {

// Index into kCrossoverDesignRates of the set a stream of `sample_rate` Hz
// uses. The tests run from the top down; streams below 44100 Hz, whatever
// their rate (zero and negative included), take the 32000 Hz set.
int rate_class(int32_t sample_rate) {
    if (sample_rate >= 192000) return 7;
    if (sample_rate >= 176400) return 6;
    if (sample_rate >= 96000) return 5;
    if (sample_rate >= 88200) return 4;
    if (sample_rate >= 64000) return 3;
    if (sample_rate >= 48000) return 2;
    if (sample_rate < 44100) return 0;
    return 1;
}

void release(IirFilter* f) {
    if (!f) return;
    if (f->shared_coefficients == 0) {
        if (f->a) sur_free(const_cast<float*>(f->a));
        if (f->b) sur_free(const_cast<float*>(f->b));
    }
    if (f->state) sur_free(f->state);
    if (f->state_double) sur_free(f->state_double);
    sur_free(f);
}

IirFilter* make_band(int32_t frame_length, int32_t sample_rate, int32_t band) {
    if (band < 0 || band > 2) return nullptr;
    IirFilter* f = sur_calloc_array<IirFilter>(1);
    if (!f) return nullptr;
    f->frame_length = frame_length;
    f->channels = 2;
    f->shared_coefficients = 1;
    const int order = kCrossoverOrder[band];
    f->order = order;
    const int rate = rate_class(sample_rate);
    if (rate >= 4) {
        const double* set = kCrossoverDouble[rate - 4][band];
        f->a_double = set;
        f->b_double = set + order + 1;
    } else {
        const float* set = kCrossoverSingle[rate][band];
        f->a = set;
        f->b = set + order + 1;
    }
    f->state = sur_calloc_array<float>(2 * order);
    if (!f->state) {
        release(f);
        return nullptr;
    }
    f->state_double = sur_calloc_array<double>(2 * order);
    if (!f->state_double) {
        release(f);
        return nullptr;
    }
    return f;
}

}  // namespace

extern "C" {

SUR_API IirFilter* bands_init(IirFilter* /*previous*/, int32_t frame_length, int32_t sample_rate,
                              int32_t band) {
    return make_band(frame_length, sample_rate, band);
}

SUR_API IirFilter* spk_bands_init(IirFilter* /*previous*/, int32_t frame_length, int32_t sample_rate,
                                  int32_t band) {
    return make_band(frame_length, sample_rate, band);
}

SUR_API void iir_filter_free(IirFilter* filter) { release(filter); }
SUR_API void spk_iir_filter_free(IirFilter* filter) { release(filter); }

}  // extern "C"
