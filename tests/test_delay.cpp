// Delay lines (block delay and cross-coupled comb) and allpass sections.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "delay/delay_line.h"
#include "support/gtest_helpers.h"
#include "support/signals.h"

namespace {

using Plane = std::vector<float>;

// At 1000 Hz a delay of L ms is exactly L samples.
DelayLine* line_of(int32_t length, float gain) {
    return delay_init(nullptr, static_cast<float>(length), gain, 1000);
}

struct LineDeleter {
    void operator()(DelayLine* l) const { delay_free(l); }
};
using LinePtr = std::unique_ptr<DelayLine, LineDeleter>;
struct AllpassDeleter {
    void operator()(AllpassFilter* f) const { allpass_filter_exit(f); }
};
using AllpassPtr = std::unique_ptr<AllpassFilter, AllpassDeleter>;

// ---------------------------------------------------------------- construction

struct LengthCase {
    const char* name;
    int32_t rate;
    float ms;
    int32_t length;
};
const LengthCase kLengths[] = {
    {"0.12 ms at 48 kHz", 48000, 0.12f, 6},
    {"exact half rounds up", 48000, 0.03125f, 2},
    // 48000 * 0.052083332f is 2499.99994 in double but 2500 in single, 2.5 ms.
    {"product rounded to single first", 48000, 0.052083332f, 3},
    {"1 ms at 44.1 kHz", 44100, 1.0f, 44},
    {"10 ms at 96 kHz", 96000, 10.0f, 960},
    {"zero delay", 48000, 0.0f, 0},
    {"below half a sample", 32000, 0.01f, 0},
    {"small negative truncates to zero", 1000, -0.4f, 0},
};

TEST(DelayLineInit, LengthFromRateAndMilliseconds) {
    for (const LengthCase& c : kLengths) {
        SCOPED_TRACE(c.name);
        for (auto init : {delay_init, spk_delay_init}) {
            LinePtr line(init(nullptr, c.ms, 0.25f, c.rate));
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->length, c.length);
            EXPECT_EQ(line->position, 0);
            EXPECT_EQ(line->gain, 0.25f);
            ASSERT_NE(line->buffer, nullptr);
            for (int32_t i = 0; i < 2 * line->length; ++i) ASSERT_EQ(line->buffer[i], 0.0f) << i;
        }
    }
}

TEST(DelayLineInit, UnusableLengthsFailWithoutLeaking) {
    // -9.5 samples and a length beyond int32.
    for (float ms : {-10.0f, 1e30f, NAN}) {
        alloc_hook::begin(0);
        EXPECT_EQ(delay_init(nullptr, ms, 1.0f, 1000), nullptr) << ms;
        EXPECT_EQ(alloc_hook::end().live, 0) << ms;
    }
}

TEST(DelayLineInit, AllocationFailuresReleaseEverything) {
    for (float ms : {0.12f, 0.0f}) {
        EXPECT_EQ(sweep_allocation_failures([&] { return delay_init(nullptr, ms, 1.0f, 48000); },
                                            delay_free, report_alloc_failure),
                  2);
        EXPECT_EQ(
            sweep_allocation_failures([&] { return spk_delay_init(nullptr, ms, 1.0f, 48000); },
                                      spk_delay_free, report_alloc_failure),
            2);
    }
    delay_free(nullptr);
    spk_delay_free(nullptr);
}

TEST(AllpassInit, FieldsAndAllocationFailures) {
    AllpassPtr f(allpass_filter_init(nullptr, 5, 0.7f));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->length, 5);
    EXPECT_EQ(f->position, 0);
    EXPECT_EQ(f->coefficient, 0.7f);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f->buffer[i], 0.0f);
    EXPECT_EQ(sweep_allocation_failures([] { return allpass_filter_init(nullptr, 5, 0.7f); },
                                        allpass_filter_exit, report_alloc_failure),
              2);
    allpass_filter_exit(nullptr);
}

// ---------------------------------------------------------------- block delay

struct BlockDelayCase {
    const char* name;
    int32_t length;
    int32_t first_selector;  // any value but 2 selects channel 1
    std::vector<int32_t> blocks;
};
const BlockDelayCase kBlockDelays[] = {
    {"L < n", 6, 1, {16, 16, 16, 16}},
    {"L = n", 16, 1, {16, 16, 16, 16}},
    {"L > n", 40, 1, {16, 16, 16, 16, 16, 16}},
    {"L > 2n, overlapping move", 37, 0, std::vector<int32_t>(24, 5)},
    {"length 0 passes through", 0, 1, {16, 3, 16}},
    {"mixed block sizes with empty blocks", 9, -3, {4, 0, 9, 13, 1, 0, 20, 9, 8, 10}},
    {"selector 7 is channel 1", 3, 7, {1, 1, 2, 5}},
    {"long runs in whole vectors", 71, 1, {37, 50, 19, 64, 33, 80, 17, 40}},
};

// Over consecutive blocks each channel's output is its input delayed by
// exactly `length` samples, starting from silence; delay_pro ignores the gain,
// spk_delay_pro scales the output only, and the two channels share nothing.
// The same with room behind the histories (none, less than one block, a few
// blocks); a line no longer than the room's block gets none.
TEST(BlockDelay, StreamsDelayedByLengthWithSeparateHistories) {
    for (const BlockDelayCase& c : kBlockDelays)
        for (int32_t room : {0, 4, 23, 64}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(room);
            size_t total = 0;
            for (int32_t n : c.blocks) total += n;
            const Plane x1 = testsig::noise(total, 1, 30000.0f),
                        x2 = testsig::noise(total, 2, 30000.0f);
            // Room for `room` blocks of one sample.
            auto make = [&] {
                return room == 0 ? line_of(c.length, 0.5f)
                                 : sur::delay_init_room(static_cast<float>(c.length), 0.5f, 1000, 1,
                                                        room);
            };
            LinePtr plain(make()), scaled(make());
            ASSERT_NE(plain, nullptr);
            ASSERT_NE(scaled, nullptr);
            ASSERT_EQ(plain->length, c.length);
            EXPECT_EQ(plain->room, c.length > 1 ? room : 0);
            Plane y1(total), y2(total), s1(total), s2(total);
            size_t at = 0;
            for (int32_t n : c.blocks) {
                delay_pro(plain.get(), &x1[at], &y1[at], n, c.first_selector);
                delay_pro(plain.get(), &x2[at], &y2[at], n, 2);
                spk_delay_pro(scaled.get(), &x2[at], &s2[at], n, 2);
                spk_delay_pro(scaled.get(), &x1[at], &s1[at], n, c.first_selector);
                at += n;
            }
            Plane d1(total, 0.0f), d2(total, 0.0f), h1(total, 0.0f), h2(total, 0.0f);
            for (size_t i = c.length; i < total; ++i) {
                d1[i] = x1[i - c.length];
                d2[i] = x2[i - c.length];
                h1[i] = d1[i] / 2;  // exact
                h2[i] = d2[i] / 2;
            }
            EXPECT_TRUE(same_bits(y1, d1));
            EXPECT_TRUE(same_bits(y2, d2));
            EXPECT_TRUE(same_bits(s1, h1));
            EXPECT_TRUE(same_bits(s2, h2));
            // The histories hold each channel's last `length` inputs, oldest first.
            const size_t L = c.length;
            for (DelayLine* line : {plain.get(), scaled.get()}) {
                const float* h1 = sur::delay_history(line, 0);
                const float* h2 = sur::delay_history(line, 1);
                EXPECT_TRUE(same_bits(Plane(h1, h1 + L), Plane(x1.end() - L, x1.end())));
                EXPECT_TRUE(same_bits(Plane(h2, h2 + L), Plane(x2.end() - L, x2.end())));
                if (room == 0) {
                    EXPECT_EQ(h2, line->buffer + L);
                }
            }
        }
}

// Room only behind a line longer than the block; allocation failures leave
// nothing behind.
TEST(BlockDelay, RoomOnlyForLinesLongerThanTheBlock) {
    for (auto [length, block, blocks, room] : {std::array<int32_t, 4>{40, 16, 4, 64},
                                               {16, 16, 4, 0},
                                               {6, 16, 4, 0},
                                               {40, 16, 0, 0},
                                               {40, 0, 4, 0},
                                               {40, 16, 1 << 30, 0}}) {
        LinePtr line(sur::delay_init_room(static_cast<float>(length), 1.0f, 1000, block, blocks));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->length, length);
        EXPECT_EQ(line->room, room) << length << " " << block << " " << blocks;
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(sur::delay_history(line.get(), c), line->buffer + c * (length + room));
    }
    EXPECT_EQ(
        sweep_allocation_failures([] { return sur::delay_init_room(40.0f, 1.0f, 1000, 16, 4); },
                                  delay_free, report_alloc_failure),
        2);
}

TEST(BlockDelay, EmptyBlockChangesNothing) {
    LinePtr line(line_of(4, 0.5f));
    const Plane x = testsig::noise(4, 3, 1000.0f);
    Plane y(4);
    delay_pro(line.get(), x.data(), y.data(), 4, 1);
    spk_delay_pro(line.get(), x.data(), y.data(), 4, 2);
    const Plane before(line->buffer, line->buffer + 8);
    Plane out(4, 123.0f);
    for (int32_t ch : {1, 2}) {
        delay_pro(line.get(), x.data(), out.data(), 0, ch);
        spk_delay_pro(line.get(), x.data(), out.data(), 0, ch);
    }
    EXPECT_TRUE(same_bits(Plane(line->buffer, line->buffer + 8), before));
    EXPECT_TRUE(same_bits(out, Plane(4, 123.0f)));
}

// The history keeps the unscaled input: with the gain raised to 1 the next
// block returns the earlier input exactly.
TEST(BlockDelay, ScaledDelayKeepsUnscaledHistory) {
    for (int32_t n : {5, 8, 12}) {  // L > n, L = n, L < n
        SCOPED_TRACE(n);
        LinePtr line(line_of(8, 0.5f));
        const Plane x = testsig::noise(2 * n, 4, 20000.0f);
        Plane y(2 * n), y_gain_1(2 * n), expect(2 * n, 0.0f);
        for (int32_t b = 0; b < 2; ++b) spk_delay_pro(line.get(), &x[b * n], &y[b * n], n, 1);
        LinePtr twin(line_of(8, 0.5f));
        spk_delay_pro(twin.get(), &x[0], &y_gain_1[0], n, 1);
        twin->gain = 1.0f;
        spk_delay_pro(twin.get(), &x[n], &y_gain_1[n], n, 1);
        for (int32_t i = 8; i < 2 * n; ++i) expect[i] = x[i - 8];
        for (int32_t i = 0; i < n; ++i) expect[i] = expect[i] / 2;
        EXPECT_TRUE(same_bits(y_gain_1, expect));
        for (int32_t i = n; i < 2 * n; ++i) EXPECT_EQ(y[i], expect[i] / 2) << i;
    }
    LinePtr zero(line_of(0, 0.25f));
    const Plane x = {4.0f, -8.0f, 1.0f};
    Plane y(3);
    spk_delay_pro(zero.get(), x.data(), y.data(), 3, 2);
    EXPECT_TRUE(same_bits(y, Plane{1.0f, -2.0f, 0.25f}));
}

// The engine may lower a line's length after construction: channel 2 then
// starts at buffer[length] of the same allocation.
TEST(BlockDelay, LoweredLengthMovesChannelTwo) {
    LinePtr line(line_of(10, 1.0f));
    line->length = 4;
    const Plane x1 = {1, 2, 3, 4, 5, 6}, x2 = {-1, -2, -3, -4, -5, -6};
    Plane y(6);
    delay_pro(line.get(), x1.data(), y.data(), 6, 1);
    delay_pro(line.get(), x2.data(), y.data(), 6, 2);
    EXPECT_TRUE(same_bits(Plane(line->buffer, line->buffer + 20),
                          Plane{3, 4, 5, 6, -3, -4, -5, -6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    delay_pro(line.get(), x1.data(), y.data(), 6, 2);
    EXPECT_TRUE(same_bits(y, Plane{-3, -4, -5, -6, 1, 2}));
}

// ---------------------------------------------------------------- runs

// v4_copy_whole between disjoint runs and v4_move_whole down by at least
// sixteen floats copy exactly the run, whatever its length, and touch
// nothing around it.
TEST(FloatRuns, WholeVectorCopiesAndMovesAreExact) {
    for (int32_t count = 0; count <= 100; ++count)
        for (int32_t gap : {0, 16, 17, 23, 32, 61}) {
            SCOPED_TRACE(count);
            SCOPED_TRACE(gap);
            const int32_t size = count + gap + 300;
            Plane buffer = testsig::noise(size, 5, 1.0f);
            Plane want = buffer;
            if (gap == 0) {  // disjoint: from the back half to the front
                const int32_t from = size - count - 3, to = 5;
                for (int32_t k = 0; k < count; ++k) want[to + k] = buffer[from + k];
                sur::v4_copy_whole(&buffer[to], &buffer[from], count);
            } else {
                const int32_t to = 3, from = to + gap;
                for (int32_t k = 0; k < count; ++k) want[to + k] = want[from + k];
                sur::v4_move_whole(&buffer[to], &buffer[from], count);
            }
            EXPECT_TRUE(same_bits(buffer, want));
        }
}

// ---------------------------------------------------------------- comb

struct CombImpulseCase {
    const char* name;
    int32_t length;
    float gain;
    bool on_b;
};
const CombImpulseCase kCombImpulses[] = {
    {"L 5, g 0.5, impulse on A", 5, 0.5f, false},
    {"L 1, g 0.5", 1, 0.5f, false},
    {"L 7, g 0.8, impulse on B", 7, 0.8f, true},
    {"L 3, negative gain", 3, -0.6f, false},
};

// An impulse alternates between the channels every L samples, multiplied by
// -g at each crossing: 1, -g, g^2, -g^3, ... at t = 0, L, 2L, 3L, ...
TEST(Comb, ImpulseCrossesChannelsEveryLength) {
    for (const CombImpulseCase& c : kCombImpulses) {
        SCOPED_TRACE(c.name);
        for (auto comb : {xt_delay_filter, spk_xt_delay_filter}) {
            LinePtr line(line_of(c.length, c.gain));
            const int32_t n = 6 * c.length + 3;
            Plane a(n, 0.0f), b(n, 0.0f);
            (c.on_b ? b : a)[0] = 1.0f;
            comb(line.get(), a.data(), b.data(), n);
            for (int32_t t = 0; t < n; ++t) {
                const int32_t k = t / c.length;
                const bool hit = t % c.length == 0;
                const bool on_b = hit && ((k % 2 == 1) != c.on_b);
                const double expect = std::pow(-static_cast<double>(c.gain), k);
                EXPECT_NEAR(a[t], hit && !on_b ? expect : 0.0, 1e-6) << t;
                EXPECT_NEAR(b[t], hit && on_b ? expect : 0.0, 1e-6) << t;
                if (!hit) {
                    ASSERT_TRUE(a[t] == 0.0f && b[t] == 0.0f) << t;
                }
            }
        }
    }
}

TEST(Comb, LengthZeroLeavesPlanesUnchanged) {
    LinePtr line(line_of(0, 0.5f));
    Plane a = {1, 2, 3}, b = {4, 5, 6};
    xt_delay_filter(line.get(), a.data(), b.data(), 3);
    EXPECT_TRUE(same_bits(a, Plane{1, 2, 3}));
    EXPECT_TRUE(same_bits(b, Plane{4, 5, 6}));
}

struct SplitCase {
    const char* name;
    int32_t length;
    std::vector<int32_t> blocks;
};
const SplitCase kSplits[] = {
    {"L 1", 1, {1, 7, 256, 3}},
    {"blocks shorter than L", 37, {5, 5, 30, 1, 36, 37, 2}},
    {"blocks longer than L", 7, {64, 13, 7, 100}},
    {"long block", 150, {256, 256, 1, 511}},
};

// One long call equals the same signal split into consecutive calls, bit for
// bit, under both names; after each call position = (p + n) mod length.
TEST(Comb, SplitCallsMatchOneCallAndPositionWraps) {
    for (const SplitCase& c : kSplits) {
        SCOPED_TRACE(c.name);
        int32_t total = 0;
        for (int32_t n : c.blocks) total += n;
        const Plane a0 = testsig::noise(total, 10, 32768.0f),
                    b0 = testsig::noise(total, 11, 32768.0f);
        LinePtr whole(line_of(c.length, 0.6f)), split(line_of(c.length, 0.6f));
        Plane a = a0, b = b0, sa = a0, sb = b0;
        xt_delay_filter(whole.get(), a.data(), b.data(), total);
        EXPECT_EQ(whole->position, total % c.length);
        int32_t at = 0;
        for (int32_t n : c.blocks) {
            const int32_t p = split->position;
            spk_xt_delay_filter(split.get(), &sa[at], &sb[at], n);
            EXPECT_EQ(split->position, (p + n) % c.length);
            at += n;
        }
        EXPECT_TRUE(same_bits(a, sa));
        EXPECT_TRUE(same_bits(b, sb));
        EXPECT_TRUE(same_bits(Plane(whole->buffer, whole->buffer + 2 * c.length),
                              Plane(split->buffer, split->buffer + 2 * c.length)));
    }
}

bool is_subnormal(float v) { return std::fpclassify(v) == FP_SUBNORMAL; }

// The recursive kernels flush subnormal values to zero on every target, so a
// decaying tail ends in exact zeros; scalar code afterwards keeps IEEE
// subnormals.
TEST(Comb, SubnormalsFlushToZero) {
    LinePtr line(line_of(1, 0.5f));
    Plane a(400, 0.0f), b(400, 0.0f);
    a[0] = 1e-30f;
    a[1] = 1e-39f;  // subnormal input reads as zero
    xt_delay_filter(line.get(), a.data(), b.data(), 400);
    EXPECT_EQ(a[1], 0.0f);
    for (int i = 0; i < 400; ++i) ASSERT_FALSE(is_subnormal(a[i]) || is_subnormal(b[i])) << i;
    EXPECT_EQ(a[399], 0.0f);
    EXPECT_EQ(b[399], 0.0f);
    volatile float tiny = 1e-38f;
    EXPECT_TRUE(is_subnormal(tiny * 0.5f));
}

// ---------------------------------------------------------------- allpass

struct AllpassImpulseCase {
    const char* name;
    int32_t length;
    float c;
    bool on_b;
};
const AllpassImpulseCase kAllpassImpulses[] = {
    {"first order, c 0.7, A", 1, 0.7f, false},
    {"L 3, c 0.5, B", 3, 0.5f, true},
    {"L 7, c -0.3, A", 7, -0.3f, false},
    {"L 2, c 0.9, B", 2, 0.9f, true},
};

// h[0] = c, h[kL] = (1 - c^2)(-c)^(k-1), zero elsewhere; the other channel
// stays zero. The squares of an allpass impulse response sum to 1.
TEST(Allpass, ImpulseResponse) {
    for (const AllpassImpulseCase& c : kAllpassImpulses) {
        SCOPED_TRACE(c.name);
        AllpassPtr f(allpass_filter_init(nullptr, c.length, c.c));
        const int32_t n = 400;
        Plane xa(n, 0.0f), xb(n, 0.0f), ya(n, 1.0f), yb(n, 1.0f);
        (c.on_b ? xb : xa)[0] = 1.0f;
        ap_filter_twochan(f.get(), xa.data(), ya.data(), xb.data(), yb.data(), n);
        const Plane& y = c.on_b ? yb : ya;
        const Plane& other = c.on_b ? ya : yb;
        const double g = c.c;
        double energy = 0;
        for (int32_t t = 0; t < n; ++t) {
            double expect = 0;
            if (t == 0)
                expect = g;
            else if (t % c.length == 0)
                expect = (1 - g * g) * std::pow(-g, t / c.length - 1);
            ASSERT_NEAR(y[t], expect, 1e-6) << t;
            ASSERT_EQ(other[t], 0.0f) << t;
            energy += static_cast<double>(y[t]) * y[t];
        }
        EXPECT_NEAR(energy, 1.0, 1e-5);
    }
}

// Length 1 with c = 0.7, as the reflections use it, against the first-order
// section y[t] = 0.7 x[t] + x[t-1] - 0.7 y[t-1] evaluated in double.
TEST(Allpass, FirstOrderSectionMatchesDoubleReference) {
    AllpassPtr f(allpass_filter_init(nullptr, 1, 0.7f));
    const int32_t n = 2048;
    const Plane xa = testsig::noise(n, 20, 32768.0f), xb = testsig::noise(n, 21, 32768.0f);
    Plane ya(n), yb(n);
    ap_filter_twochan(f.get(), xa.data(), ya.data(), xb.data(), yb.data(), n);
    const double c = 0.7f;
    double pxa = 0, pya = 0, pxb = 0, pyb = 0;
    for (int32_t t = 0; t < n; ++t) {
        const double ra = c * xa[t] + pxa - c * pya, rb = c * xb[t] + pxb - c * pyb;
        ASSERT_NEAR(ya[t], ra, 0.02) << t;
        ASSERT_NEAR(yb[t], rb, 0.02) << t;
        pxa = xa[t], pya = ra, pxb = xb[t], pyb = rb;
    }
}

// In place equals separate buffers, consecutive calls equal one call, and
// position = (p + n) mod length after each call.
TEST(Allpass, InPlaceAndSplitCallsMatchOneCall) {
    for (const SplitCase& c : kSplits) {
        SCOPED_TRACE(c.name);
        int32_t total = 0;
        for (int32_t n : c.blocks) total += n;
        const Plane xa = testsig::noise(total, 30, 32768.0f),
                    xb = testsig::noise(total, 31, 32768.0f);
        AllpassPtr whole(allpass_filter_init(nullptr, c.length, -0.45f));
        AllpassPtr split(allpass_filter_init(nullptr, c.length, -0.45f));
        Plane ya(total), yb(total), ia = xa, ib = xb;
        ap_filter_twochan(whole.get(), xa.data(), ya.data(), xb.data(), yb.data(), total);
        EXPECT_EQ(whole->position, total % c.length);
        int32_t at = 0;
        for (int32_t n : c.blocks) {
            const int32_t p = split->position;
            ap_filter_twochan(split.get(), &ia[at], &ia[at], &ib[at], &ib[at], n);
            EXPECT_EQ(split->position, (p + n) % c.length);
            at += n;
        }
        EXPECT_TRUE(same_bits(ya, ia));
        EXPECT_TRUE(same_bits(yb, ib));
    }
}

// A section of length 2 runs the even and the odd samples through two
// independent first-order sections: it must match the length-1 section on
// each half, bit for bit.
TEST(Allpass, LengthTwoIsTwoInterleavedFirstOrderSections) {
    const int32_t n = 512;
    const Plane xa = testsig::noise(n, 32, 32768.0f), xb = testsig::noise(n, 33, 32768.0f);
    AllpassPtr two(allpass_filter_init(nullptr, 2, 0.7f));
    Plane ya(n), yb(n);
    ap_filter_twochan(two.get(), xa.data(), ya.data(), xb.data(), yb.data(), n);
    for (int32_t phase = 0; phase < 2; ++phase) {
        Plane ha(n / 2), hb(n / 2), ga(n / 2), gb(n / 2), ea(n / 2), eb(n / 2);
        for (int32_t i = 0; i < n / 2; ++i) {
            ha[i] = xa[2 * i + phase];
            hb[i] = xb[2 * i + phase];
            ea[i] = ya[2 * i + phase];
            eb[i] = yb[2 * i + phase];
        }
        AllpassPtr one(allpass_filter_init(nullptr, 1, 0.7f));
        ap_filter_twochan(one.get(), ha.data(), ga.data(), hb.data(), gb.data(), n / 2);
        EXPECT_TRUE(same_bits(ga, ea)) << phase;
        EXPECT_TRUE(same_bits(gb, eb)) << phase;
    }
}

TEST(Allpass, SubnormalsFlushToZero) {
    AllpassPtr f(allpass_filter_init(nullptr, 1, 0.5f));
    Plane xa(400, 0.0f), xb(400, 0.0f), ya(400), yb(400);
    xa[0] = 1e-30f;
    xb[0] = 1e-39f;
    ap_filter_twochan(f.get(), xa.data(), ya.data(), xb.data(), yb.data(), 400);
    for (int i = 0; i < 400; ++i) ASSERT_FALSE(is_subnormal(ya[i]) || is_subnormal(yb[i])) << i;
    EXPECT_EQ(yb[0], 0.0f);
    EXPECT_EQ(ya[399], 0.0f);
    EXPECT_EQ(f->buffer[0], 0.0f);
    volatile float tiny = 1e-38f;
    EXPECT_TRUE(is_subnormal(tiny * 0.5f));
}

// ---------------------------------------------------------------- cross-target bits

// Fixed pseudo-random input through the comb and the allpass in 256-sample
// blocks; the digest is the same on x86-64 (portable lanes), ARMv7 NEON and
// AArch64 NEON.
TEST(DelayDigest, CombAndAllpassBitsAcrossTargets) {
    const int32_t n = 4096;
    Plane a = testsig::noise(n, 40, 40000.0f), b = testsig::noise(n, 41, 40000.0f);
    LinePtr comb(delay_init(nullptr, 0.77f, 0.6f, 48000));  // 37 samples
    AllpassPtr ap(allpass_filter_init(nullptr, 13, -0.7f));
    AllpassPtr first_order(allpass_filter_init(nullptr, 1, 0.7f));
    for (int32_t at = 0; at < n; at += 256) {
        xt_delay_filter(comb.get(), &a[at], &b[at], 256);
        ap_filter_twochan(ap.get(), &a[at], &a[at], &b[at], &b[at], 256);
        ap_filter_twochan(first_order.get(), &a[at], &a[at], &b[at], &b[at], 256);
    }
    const uint64_t h = testsig::digest(b, testsig::digest(a));
    EXPECT_EQ(h, 0xc641c0c9c7c1a0ddull) << std::hex << h;
}

}  // namespace
