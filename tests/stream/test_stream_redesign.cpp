// The in-place redesign gives the designers' coefficients bit for bit and
// keeps the record's state.
#include <gtest/gtest.h>
#include <string.h>

#include "filters/iir_filter.h"
#include "filters/redesign.h"

namespace {

// Each filter is designed at a gain of 1.0, redesigned in place to the target gain, then compared
// with a record designed at that target from the start.
TEST(StreamRedesign, InPlaceEqualsNewDesign) {
    const int32_t rates[] = {32000, 44100, 48000, 96000, 192000};
    const float gains[] = {0.0f, 0.3f, 2.5f, 4.0f, 8.0f, -3.0f};
    for (int32_t rate : rates) {
        for (float gain : gains) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << gain << " dB");
            IirFilter* second =
                second_order_filter_design(nullptr, 2700.0f, rate, 1.0f, 64, 2, 0.0f);
            IirFilter* first = first_order_hf_shelving_design(nullptr, 8000.0f, rate, 1.0f, 64, 2);
            // Nonzero markers, set before the redesign, so a redesign that cleared the state would
            // show below; both values are exact in binary, so plain equality works.
            second->state[0] = 0.25f;
            first->state[3] = -7.0f;
            ASSERT_TRUE(sur::redesign_second_order(second, 2700.0f, rate, gain, 2, 0.0f));
            ASSERT_TRUE(sur::redesign_first_order_shelf(first, 8000.0f, rate, gain, 2));
            IirFilter* second_new =
                second_order_filter_design(nullptr, 2700.0f, rate, gain, 64, 2, 0.0f);
            IirFilter* first_new =
                first_order_hf_shelving_design(nullptr, 8000.0f, rate, gain, 64, 2);
            // Comparing bytes leaves no tolerance: a last-bit difference fails, and so does 0.0
            // against -0.0.
            EXPECT_EQ(memcmp(second->a, second_new->a, 3 * sizeof(float)), 0);
            EXPECT_EQ(memcmp(second->b, second_new->b, 3 * sizeof(float)), 0);
            EXPECT_EQ(memcmp(first->a, first_new->a, 3 * sizeof(float)), 0);
            EXPECT_EQ(memcmp(first->b, first_new->b, 3 * sizeof(float)), 0);
            EXPECT_EQ(second->state[0], 0.25f);
            EXPECT_EQ(first->state[3], -7.0f);
            iir_filter_free(second);
            iir_filter_free(first);
            iir_filter_free(second_new);
            iir_filter_free(first_new);
        }
    }
}

TEST(StreamRedesign, RefusesWhatItCannotHold) {
    IirFilter* f = second_order_filter_design(nullptr, 2700.0f, 48000, 2.0f, 64, 2, 0.0f);
    // Copies taken before the refused call, to show afterwards that it wrote nothing.
    float a[3], b[3];
    memcpy(a, f->a, sizeof a);
    memcpy(b, f->b, sizeof b);
    // As an amplitude ratio, 1e6 dB is 10^(1e6/20) = 10^50000, beyond the range of float and
    // double alike.
    EXPECT_FALSE(sur::redesign_second_order(f, 2700.0f, 48000, 1e6f, 2, 0.0f));  // not finite
    EXPECT_EQ(memcmp(a, f->a, sizeof a), 0);
    EXPECT_EQ(memcmp(b, f->b, sizeof b), 0);
    EXPECT_FALSE(sur::redesign_second_order(nullptr, 2700.0f, 48000, 1.0f, 2, 0.0f));
    iir_filter_free(f);
    IirFilter* band = bands_init(nullptr, 64, 48000, 0);  // shared constant coefficients
    // The gain and rate are ordinary, so the refusal must come from the record itself: writing
    // through it would alter coefficients that others share.
    EXPECT_FALSE(sur::redesign_first_order_shelf(band, 8000.0f, 48000, 1.0f, 2));
    iir_filter_free(band);
}

}  // namespace
