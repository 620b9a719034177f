// Distinct instances are independent: sixteen of them, of both engines, at
// every supported rate class and with various block sizes, run on sixteen
// threads at once (each created, driven with control changes and released
// on its own thread, some threads in another rounding mode) give bit for bit
// the output each gives when it runs alone. scripts/tsan-test.sh runs this
// test under ThreadSanitizer.
#include <fenv.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <future>
#include <thread>
#include <vector>

#include "quorl_surround.h"
#include "support/engine_runner.h"
#include "support/signals.h"

namespace {

struct Instance {
    int32_t mode;
    int32_t rate;
    int32_t frames;
};

// Both engines at 32000, 44100, 48000, 96000 and 192000 Hz; block sizes
// from 1 frame to 2048, odd ones among them.
const Instance kInstances[16] = {
    {QUORL_MODE_HEADPHONE, 48000, 256},   {QUORL_MODE_SPEAKER, 48000, 480},
    {QUORL_MODE_HEADPHONE, 44100, 441},   {QUORL_MODE_SPEAKER, 44100, 1024},
    {QUORL_MODE_HEADPHONE, 32000, 64},    {QUORL_MODE_SPEAKER, 32000, 333},
    {QUORL_MODE_HEADPHONE, 96000, 960},   {QUORL_MODE_SPEAKER, 96000, 128},
    {QUORL_MODE_HEADPHONE, 192000, 2048}, {QUORL_MODE_SPEAKER, 192000, 37},
    {QUORL_MODE_HEADPHONE, 44100, 1},     {QUORL_MODE_SPEAKER, 48000, 2},
    {QUORL_MODE_HEADPHONE, 96000, 100},   {2, 44100, 512},
    {QUORL_MODE_HEADPHONE, 192000, 1023}, {-1, 32000, 200},
};

constexpr int64_t kFramesPerInstance = 48000;
constexpr int kMaxBlocks = 3000;

// One instance's whole session, worked out beforehand (so that nothing in it
// depends on the floating-point mode of the thread that runs it): the input,
// and per block the control change, the sample count and whether the block
// is processed in place.
struct Step {
    int control;  // -1 none, 0 space, 1 bass, 2 definition
    double value;
    size_t count;
    bool in_place;
};
struct Plan {
    std::vector<int16_t> input;
    std::vector<Step> steps;
};

Plan make_plan(int index) {
    const Instance& c = kInstances[index];
    const int64_t wanted = kFramesPerInstance / c.frames;
    const int blocks = static_cast<int>(wanted < 8 ? 8 : wanted > kMaxBlocks ? kMaxBlocks : wanted);
    const size_t block = 2 * static_cast<size_t>(c.frames);
    Plan plan;
    plan.input = testsig::music_like(static_cast<size_t>(blocks) * c.frames, 1000 + index, 24000);
    testsig::Rng rng(77 + index);
    for (int b = 0; b < blocks; ++b) {
        Step s{-1, 0.0, block, false};
        const uint32_t control = rng.next() % 8;
        if (control < 3) {
            s.control = static_cast<int>(control);
            s.value = (rng.next() % 1001) / 1000.0;
        }
        // Mostly whole blocks; now and then one frame short, or odd.
        const uint32_t shape = rng.next() % 16;
        if (shape == 0 && block > 2) s.count = block - 2;
        if (shape == 1) s.count = block - 1;
        s.in_place = rng.next() % 2;
        plan.steps.push_back(s);
    }
    return plan;
}

// Creates the instance, runs the plan through it, releases it, and returns
// everything it wrote.
std::vector<int16_t> run_instance(int index, const Plan& plan) {
    const Instance& c = kInstances[index];
    const size_t block = 2 * static_cast<size_t>(c.frames);
    std::vector<int16_t> out;
    out.reserve(plan.input.size());
    EffectHandle* h = process_init(nullptr, c.rate, 2, c.frames, c.mode);
    if (!h) return out;
    std::vector<int16_t> buffer, result;
    for (size_t b = 0; b < plan.steps.size(); ++b) {
        const Step& s = plan.steps[b];
        if (s.control == 0) set_space(h, s.value);
        if (s.control == 1) set_bass(h, s.value);
        if (s.control == 2) set_defintion(h, s.value);
        const int16_t* src = plan.input.data() + b * block;
        buffer.assign(src, src + s.count);
        const int32_t count = static_cast<int32_t>(s.count);
        if (s.in_place) {
            surround_pro_in_out(h, buffer.data(), buffer.data(), count);
            out.insert(out.end(), buffer.begin(), buffer.end());
        } else {
            result.assign(s.count, 0);
            surround_pro_in_out(h, buffer.data(), result.data(), count);
            out.insert(out.end(), result.begin(), result.end());
        }
    }
    process_exit(h);
    return out;
}

// Index of the first differing sample, or -1.
long first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size()) return static_cast<long>(a.size() < b.size() ? a.size() : b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

TEST(Threads, SixteenConcurrentInstancesMatchTheirSoloRuns) {
    constexpr int kCount = 16;
    std::vector<Plan> plans;
    std::vector<std::vector<int16_t>> alone(kCount);
    for (int i = 0; i < kCount; ++i) {
        plans.push_back(make_plan(i));
        alone[i] = run_instance(i, plans[i]);
        ASSERT_FALSE(alone[i].empty()) << "instance " << i << " could not be created";
    }

    // Together, each on its own thread; a quarter of the threads round
    // towards zero, a quarter upwards, as a host's threads may: the library
    // puts its own mode in place for every call.
    static const int kRounding[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_TONEAREST, FE_UPWARD};
    std::vector<std::vector<int16_t>> together(kCount);
    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < kCount; ++i) {
        threads.emplace_back([i, go, &plans, &together] {
            go.wait();  // all sixteen begin at once
            const int saved = fegetround();
            fesetround(kRounding[i % 4]);
            together[i] = run_instance(i, plans[i]);
            fesetround(saved);
        });
    }
    start.set_value();
    for (std::thread& t : threads) t.join();

    for (int i = 0; i < kCount; ++i) {
        const Instance& c = kInstances[i];
        EXPECT_EQ(first_difference(together[i], alone[i]), -1)
            << "instance " << i << " (mode " << c.mode << ", " << c.rate << " Hz, " << c.frames
            << " frames, rounding mode " << kRounding[i % 4]
            << "): concurrent output differs from the solo run at that sample; digests "
            << testsig::digest(together[i]) << " and " << testsig::digest(alone[i]);
    }
}

}  // namespace
