// The LV2 and LADSPA plugins loaded as a host loads them (dlopen, the
// descriptor, the port connections), run at many block sizes and patterns,
// and checked against the library driven directly: with controls set before
// the first run, the output is the library's 16-bit output delayed by the
// reported latency, bit for bit, whatever the blocks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorl_surround.h"

// Allocation counting: the executable's own allocation family
// (support/alloc_guard.cpp), which the plugins loaded into it reach through
// the dynamic linker.
#include "support/alloc_guard.h"

namespace {

// Plays the same material through a plugin and through the library, then compares the two as
// 16-bit samples. A Plugin object owns one instance together with the control and latency
// variables its ports point to; run_plugin() feeds it, library_output() makes the expected signal
// and differences() lines them up by the latency. The parameterized tests do this for both
// interfaces, while the last two read the descriptors directly. This constant is both the delay
// expected from the plugins and the block size, in frames, used to drive the library.
constexpr int kLatency = 256;

int16_t to_pcm(double x) {
    // The cast truncates toward zero, so moving half a step outward first rounds halves away from
    // zero: 2.4 becomes 2.9 and gives 2, -2.5 becomes -3.0 and gives -3. The limits are tested
    // before the cast because converting an out-of-range double to int16_t is undefined.
    const double r = x > 0.0 ? x + 0.5 : x - 0.5;
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(r);
}

// Port values in the plugins' order: mode, space, bass, definition, enabled.
struct Settings {
    // start() connects these as consecutive floats beginning at mode, so their order must stay
    // that of ports 4 to 8.
    float mode, space, bass, definition, enabled;
};

// One plugin instance behind a common face.
class Plugin {
public:
    // make_plugin() hands instances out as unique_ptr<Plugin>; the virtual destructor is what lets
    // the derived class clean up its handle.
    virtual ~Plugin() = default;
    // Connects the audio ports and runs `frames` frames.
    virtual void run(const float* in_l, const float* in_r, float* out_l, float* out_r,
                     uint32_t frames) = 0;
    // Stops and starts the instance again, as a host does between runs.
    virtual void reactivate() = 0;
    // Written by the plugin through port 9. The tests expect 256 or 0, so a plugin that never
    // reports leaves -1 and fails.
    float latency = -1.0f;
    // The control ports point into this member, so assigning to it changes what the plugin reads
    // at its next run, with no new connection.
    Settings controls{};
};

void* open_module(const char* path) {
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a run; RTLD_LOCAL
    // keeps one module's symbols from resolving those of the other.
    void* m = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) ADD_FAILURE() << dlerror();
    return m;
}

const LV2_Descriptor* lv2_entry() {
    // Loaded on the first call and kept open by this function, so the returned descriptor stays
    // valid for all tests. A failed load is remembered too: later calls return null without trying
    // again.
    static void* module = open_module(QUORL_LV2_MODULE);
    if (module == nullptr) return nullptr;
    auto fn = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    return fn != nullptr ? fn(0) : nullptr;
}

const LADSPA_Descriptor* ladspa_entry() {
    static void* module = open_module(QUORL_LADSPA_MODULE);
    if (module == nullptr) return nullptr;
    auto fn = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(module, "ladspa_descriptor"));
    return fn != nullptr ? fn(0) : nullptr;
}

// What both interfaces share: ports connected by number, run, deactivate and
// activate. The derived class instantiates and hands over the handle.
template <typename Descriptor, typename Handle>
class HostedPlugin : public Plugin {
public:
    bool ok() const { return h_ != nullptr; }
    void run(const float* in_l, const float* in_r, float* out_l, float* out_r,
             uint32_t frames) override {
        // Audio ports are connected anew on each call because run_plugin() moves through its
        // buffers. The const_cast is needed since connect_port takes a plain pointer for inputs
        // and outputs alike.
        d_->connect_port(h_, 0, const_cast<float*>(in_l));
        d_->connect_port(h_, 1, const_cast<float*>(in_r));
        d_->connect_port(h_, 2, out_l);
        d_->connect_port(h_, 3, out_r);
        d_->run(h_, frames);
    }
    void reactivate() override {
        // deactivate is optional in a descriptor and may be null.
        if (d_->deactivate != nullptr) d_->deactivate(h_);
        d_->activate(h_);
    }

protected:
    // Takes the new instance (none when it could not be made), connects the
    // controls and the latency output, and activates it.
    void start(const Descriptor* d, Handle h, const Settings& s) {
        d_ = d;
        h_ = h;
        // Copied before connecting: the ports keep an address, and the caller's Settings may be a
        // temporary.
        controls = s;
        // Leaves h_ null, which ok() reports and the destructors check before cleaning up.
        if (h_ == nullptr) return;
        float* c = &controls.mode;
        // Ports 4 to 8 get mode, space, bass, definition and enabled in turn.
        for (uint32_t i = 0; i < 5; ++i) d_->connect_port(h_, 4 + i, c + i);
        d_->connect_port(h_, 9, &latency);
        d_->activate(h_);
    }

    const Descriptor* d_ = nullptr;
    Handle h_ = nullptr;
};

class Lv2Plugin : public HostedPlugin<LV2_Descriptor, LV2_Handle> {
public:
    Lv2Plugin(double rate, const Settings& s) {
        const LV2_Descriptor* d = lv2_entry();
        // A missing descriptor becomes a null handle, so start() deals with a failed load and a
        // refused instantiation in the same way.
        start(d, d != nullptr ? d->instantiate(d, rate, "/nowhere/", nullptr) : nullptr, s);
    }
    ~Lv2Plugin() override {
        if (h_ != nullptr) d_->cleanup(h_);
    }
};

class LadspaPlugin : public HostedPlugin<LADSPA_Descriptor, LADSPA_Handle> {
public:
    LadspaPlugin(unsigned long rate, const Settings& s) {
        const LADSPA_Descriptor* d = ladspa_entry();
        start(d, d != nullptr ? d->instantiate(d, rate) : nullptr, s);
    }
    ~LadspaPlugin() override {
        if (h_ != nullptr) {
            // start() activated the instance, so it is stopped before being destroyed.
            if (d_->deactivate != nullptr) d_->deactivate(h_);
            d_->cleanup(h_);
        }
    }
};

// Stereo material in 16-bit values: tones, a sweep and noise.
std::vector<int16_t> material(int rate, int frames) {
    std::vector<int16_t> x(2 * static_cast<size_t>(frames));
    // A fixed seed makes each call with the same rate and length return the same samples.
    uint32_t seed = 12345u;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1), so the noise lies in [-0.5, 0.5).
        const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        // The amplitudes add up to at most 9000 + 2000 + 3000 = 14000 here and 13500 on the right,
        // so to_pcm() never clips. The last term is a sweep from 300 Hz whose frequency rises by
        // 8000 Hz per second.
        x[2 * i] = to_pcm(9000.0 * std::sin(2 * M_PI * 180.0 * t) + 4000.0 * noise +
                          3000.0 * std::sin(2 * M_PI * (300.0 + 4000.0 * t) * t));
        x[2 * i + 1] = to_pcm(8000.0 * std::sin(2 * M_PI * 520.0 * t + 1.0) + 6000.0 * noise -
                              2500.0 * std::sin(2 * M_PI * 6100.0 * t));
    }
    return x;
}

std::vector<int16_t> library_output(const std::vector<int16_t>& in, int rate,
                                    const Settings& s) {
    // The mode port is a float; 0.5 and above selects mode 1, anything lower mode 0.
    EffectHandle* h = process_init(nullptr, rate, 2, kLatency, s.mode >= 0.5f ? 1 : 0);
    EXPECT_NE(h, nullptr);
    set_space(h, s.space);
    set_bass(h, s.bass);
    set_defintion(h, s.definition);
    // Rounds up to whole blocks: 12000 frames need 47 blocks, or 12032 frames, the last 32 being
    // silence. The final resize cuts the output back to the input's length.
    const size_t frames = in.size() / 2, blocks = (frames + kLatency - 1) / kLatency;
    std::vector<int16_t> x(blocks * kLatency * 2, 0), y(x.size(), 0);
    std::copy(in.begin(), in.end(), x.begin());
    for (size_t b = 0; b < blocks; ++b) {
        surround_pro_in_out(h, x.data() + b * 2 * kLatency, y.data() + b * 2 * kLatency,
                            2 * kLatency);
    }
    process_exit(h);
    y.resize(in.size());
    return y;
}

// Runs the plugin over `in` in blocks from `next_block` (0 allowed), in
// place when asked; returns the output as 16-bit by the block entry's rule.
std::vector<int16_t> run_plugin(Plugin& p, const std::vector<int16_t>& in,
                                const std::function<uint32_t(size_t)>& next_block,
                                bool in_place) {
    const size_t frames = in.size() / 2;
    std::vector<float> l(frames), r(frames), ol(frames), orr(frames);
    for (size_t i = 0; i < frames; ++i) {
        // A 16-bit value divided by 32768 is exact in a float, so the conversion costs nothing and
        // a bit-for-bit comparison is possible.
        l[i] = in[2 * i] / 32768.0f;
        r[i] = in[2 * i + 1] / 32768.0f;
    }
    size_t done = 0;
    for (size_t call = 0; done < frames; ++call) {
        // The last block is cut to what remains. An empty block leaves done alone but call still
        // advances, so next_block must return a nonzero size sooner or later or the loop never
        // ends.
        const size_t n = std::min<size_t>(next_block(call), frames - done);
        if (in_place) {
            p.run(l.data() + done, r.data() + done, l.data() + done, r.data() + done,
                  static_cast<uint32_t>(n));
        } else {
            p.run(l.data() + done, r.data() + done, ol.data() + done, orr.data() + done,
                  static_cast<uint32_t>(n));
        }
        done += n;
    }
    const std::vector<float>& yl = in_place ? l : ol;
    const std::vector<float>& yr = in_place ? r : orr;
    std::vector<int16_t> y(in.size());
    for (size_t i = 0; i < frames; ++i) {
        y[2 * i] = to_pcm(static_cast<double>(yl[i]) * 32768.0);
        y[2 * i + 1] = to_pcm(static_cast<double>(yr[i]) * 32768.0);
    }
    return y;
}

// Frames where `got` differs from `want` delayed by `latency` (and the
// first `latency` frames, which must be silent).
size_t differences(const std::vector<int16_t>& got, const std::vector<int16_t>& want,
                   size_t latency) {
    size_t bad = 0;
    for (size_t i = 0; i < got.size() / 2; ++i) {
        for (int c = 0; c < 2; ++c) {
            // With a latency of 256, output frame 256 is held against frame 0 of want. The last
            // 256 frames of want are therefore never reached.
            const int expected = i < latency ? 0 : want[2 * (i - latency) + c];
            // Counts samples: a frame wrong in both channels adds two.
            bad += got[2 * i + c] != expected;
        }
    }
    return bad;
}

struct BlockCase {
    const char* name;
    std::function<uint32_t(size_t)> block;
};

uint32_t pseudo_random_block(size_t call) {
    // A fixed cycle of 12 calls and 6101 frames, the same on each run. It mixes empty runs, tiny
    // blocks and sizes that are no multiple of 256. RunAllocatesNothing relies on 4099 being the
    // largest entry.
    static const uint32_t sizes[] = {0, 1, 13, 256, 511, 0, 64, 1024, 3, 4099, 128, 2};
    return sizes[call % (sizeof sizes / sizeof sizes[0])];
}

// Sizes below, at and above the 256-frame latency, both multiples of it and not.
const BlockCase kBlocks[] = {
    {"one frame", [](size_t) { return 1u; }},
    {"7 frames", [](size_t) { return 7u; }},
    {"64 frames", [](size_t) { return 64u; }},
    {"256 frames", [](size_t) { return 256u; }},
    {"1000 frames", [](size_t) { return 1000u; }},
    {"1024 frames", [](size_t) { return 1024u; }},
    {"4096 frames", [](size_t) { return 4096u; }},
    {"mixed, with empty runs", pseudo_random_block},
};

struct SettingCase {
    const char* name;
    int rate;
    Settings settings;
};

const SettingCase kSettings[] = {
    {"headphone, defaults, 48000", 48000, {1.0f, 0.4902f, 0.4609f, 0.5f, 1.0f}},
    {"speaker, wide, 44100", 44100, {0.0f, 1.0f, 0.2f, 0.8f, 1.0f}},
    {"headphone, dry bass, 96000", 96000, {1.0f, 0.25f, 0.0f, 1.0f, 1.0f}},
};

enum class Kind { Lv2, Ladspa };

std::unique_ptr<Plugin> make_plugin(Kind kind, int rate, const Settings& s) {
    if (kind == Kind::Lv2) {
        auto p = std::make_unique<Lv2Plugin>(rate, s);
        return p->ok() ? std::move(p) : nullptr;
    }
    auto p = std::make_unique<LadspaPlugin>(static_cast<unsigned long>(rate), s);
    return p->ok() ? std::move(p) : nullptr;
}

class PluginBlocks : public ::testing::TestWithParam<Kind> {};

TEST_P(PluginBlocks, OutputIsTheLibraryDelayedByTheLatencyForAnyBlocks) {
    for (const SettingCase& sc : kSettings) {
        const std::vector<int16_t> in = material(sc.rate, sc.rate / 4);
        const std::vector<int16_t> want = library_output(in, sc.rate, sc.settings);
        for (const BlockCase& bc : kBlocks) {
            for (bool in_place : {false, true}) {
                SCOPED_TRACE(std::string(sc.name) + ", " + bc.name + (in_place ? ", in place" : ""));
                // A new instance for each case, as audio held back from an earlier run would
                // otherwise come out at the start of this one.
                auto p = make_plugin(GetParam(), sc.rate, sc.settings);
                ASSERT_NE(p, nullptr);
                const std::vector<int16_t> got = run_plugin(*p, in, bc.block, in_place);
                EXPECT_EQ(p->latency, static_cast<float>(kLatency));
                EXPECT_EQ(differences(got, want, kLatency), 0u);
            }
        }
    }
}

TEST_P(PluginBlocks, BypassIsTheDryInputDelayedByTheSameLatency) {
    const Settings off = {1.0f, 0.4902f, 0.4609f, 0.5f, 0.0f};
    const std::vector<int16_t> in = material(48000, 12000);
    auto p = make_plugin(GetParam(), 48000, off);
    ASSERT_NE(p, nullptr);
    const std::vector<int16_t> got = run_plugin(*p, in, pseudo_random_block, false);
    EXPECT_EQ(p->latency, static_cast<float>(kLatency));
    // The expected signal is the input itself, yet still delayed, so bypass keeps the timing of
    // the processed sound.
    EXPECT_EQ(differences(got, in, kLatency), 0u);
}

TEST_P(PluginBlocks, RatesBelow32000PassThroughWithoutLatency) {
    // 31999 sits just under the limit. The plugin is enabled with its controls at full, so the
    // unchanged output can only come from the rate.
    for (int rate : {8000, 22050, 31999}) {
        SCOPED_TRACE(rate);
        const std::vector<int16_t> in = material(rate, rate / 4);
        auto p = make_plugin(GetParam(), rate, {0.0f, 1.0f, 1.0f, 1.0f, 1.0f});
        ASSERT_NE(p, nullptr);
        const std::vector<int16_t> got = run_plugin(*p, in, pseudo_random_block, false);
        EXPECT_EQ(p->latency, 0.0f);
        EXPECT_EQ(differences(got, in, 0), 0u);
    }
}

TEST_P(PluginBlocks, ActivateStartsAgainFromSilence) {
    const Settings s = kSettings[0].settings;
    const std::vector<int16_t> in = material(48000, 6000);
    const std::vector<int16_t> want = library_output(in, 48000, s);
    auto p = make_plugin(GetParam(), 48000, s);
    ASSERT_NE(p, nullptr);
    // 3000 frames are 11 blocks of 256 and 184 frames over, so the instance is stopped with a
    // block partly filled. If reactivate() kept any of it, the next output would not match that of
    // a fresh library handle.
    run_plugin(*p, material(48000, 3000), [](size_t) { return 100u; }, false);
    p->reactivate();
    EXPECT_EQ(differences(run_plugin(*p, in, [](size_t) { return 333u; }, false), want,
                          kLatency),
              0u);
}

TEST_P(PluginBlocks, UnconnectedAudioGivesSilenceAndNoCrash) {
    auto p = make_plugin(GetParam(), 48000, kSettings[0].settings);
    ASSERT_NE(p, nullptr);
    // The output starts at 1.0, so the zeros checked below must have been written by the plugin.
    std::vector<float> in(512, 0.25f), out(512, 1.0f);
    p->run(nullptr, in.data(), out.data(), nullptr, 512);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    // A run of zero frames, with both outputs on one buffer, has only to return.
    p->run(in.data(), in.data(), out.data(), out.data(), 0);
}

// Hard real time: running allocates and frees nothing, whatever the block
// sizes, while controls glide, the engine switches and bypass toggles.
TEST_P(PluginBlocks, RunAllocatesNothing) {
    // The guard sees what the plugin allocates: instantiation does.
    const long kNone = 0;
    const size_t kNoCap = static_cast<size_t>(-1);
    alloc_guard::arm(kNone, kNoCap, alloc_guard::Family::kAll);
    auto p = make_plugin(GetParam(), 48000, kSettings[0].settings);
    // Read while still armed. A count above zero proves that the guard sees the plugin's
    // allocations; without that, the zeros expected at the end would mean nothing.
    const long instantiation_calls = alloc_guard::calls();
    alloc_guard::disarm();
    ASSERT_NE(p, nullptr);
    EXPECT_GT(instantiation_calls, 0);
    const std::vector<int16_t> pcm = material(48000, 24000);
    std::vector<float> l(24000), r(24000);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = pcm[2 * i] / 32768.0f;
        r[i] = pcm[2 * i + 1] / 32768.0f;
    }
    const Settings moves[] = {{1.0f, 0.9f, 0.1f, 0.2f, 1.0f}, {0.0f, 0.9f, 0.1f, 0.2f, 1.0f},
                              {0.0f, 0.3f, 0.8f, 0.9f, 0.0f}, {1.0f, 0.3f, 0.8f, 0.9f, 1.0f}};
    // Armed only after the test's own vectors exist, and disarmed before the expectations, so that
    // neither is counted.
    alloc_guard::arm(kNone, kNoCap, alloc_guard::Family::kAll);
    size_t at = 0;
    // Stops while the largest block, 4099 frames, still fits in the buffers.
    for (size_t call = 0; at + 4099 < l.size(); ++call) {
        // Changes the controls at calls 3, 10, 17 and so on. The loop makes 44 calls, hence six
        // changes, enough to go through all four moves: controls alone, the other mode, bypass on,
        // then back.
        if (call % 7 == 3) p->controls = moves[(call / 7) % 4];
        const uint32_t n = pseudo_random_block(call);
        p->run(l.data() + at, r.data() + at, l.data() + at, r.data() + at, n);
        at += n;
    }
    const long run_calls = alloc_guard::calls(), run_frees = alloc_guard::frees();
    alloc_guard::disarm();
    EXPECT_EQ(run_calls, 0);
    EXPECT_EQ(run_frees, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PluginBlocks, ::testing::Values(Kind::Lv2, Kind::Ladspa),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             // Becomes the end of the test name, where GoogleTest accepts only
                             // letters, digits and underscores.
                             return info.param == Kind::Lv2 ? std::string("Lv2")
                                                            : std::string("Ladspa");
                         });

TEST(PluginDescriptors, Lv2EntryNamesOnePlugin) {
    const LV2_Descriptor* d = lv2_entry();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, "urn:quorl:surround");
    // RTLD_NOLOAD returns a handle only if the module is already loaded, which lv2_entry() has
    // seen to. It adds a reference that the dlclose below gives back, so the descriptor stays
    // usable.
    void* module = dlopen(QUORL_LV2_MODULE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto fn = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    // A null at index 1 tells a host that the list ends after the first plugin.
    EXPECT_EQ(fn(1), nullptr);
    // Rates of zero and NaN must be refused with a null handle.
    EXPECT_EQ(d->instantiate(d, 0.0, "/", nullptr), nullptr);
    EXPECT_EQ(d->instantiate(d, std::nan(""), "/", nullptr), nullptr);
    dlclose(module);
}

TEST(PluginDescriptors, LadspaPortsAreNamedForTheirControls) {
    const LADSPA_Descriptor* d = ladspa_entry();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->UniqueID, 7419u);
    EXPECT_STREQ(d->Label, "quorl_surround");
    EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
    ASSERT_EQ(d->PortCount, 10u);
    // The order is the port numbering that HostedPlugin connects by.
    const char* names[] = {"in_left", "in_right", "out_left", "out_right", "mode",
                           "space",   "bass",     "definition", "enabled", "latency"};
    for (unsigned long i = 0; i < 10; ++i) {
        EXPECT_STREQ(d->PortNames[i], names[i]);
        const bool audio = i < 4, output = i == 2 || i == 3 || i == 9;
        // The macros return masked bits, not 0 or 1, so they are compared with zero before being
        // matched to a bool.
        EXPECT_EQ(LADSPA_IS_PORT_AUDIO(d->PortDescriptors[i]) != 0, audio) << names[i];
        EXPECT_EQ(LADSPA_IS_PORT_OUTPUT(d->PortDescriptors[i]) != 0, output) << names[i];
    }
    // Ports 5 to 7 are space, bass and definition, each bounded to 0 through 1.
    for (unsigned long i = 5; i <= 7; ++i) {
        const LADSPA_PortRangeHint& h = d->PortRangeHints[i];
        EXPECT_TRUE(LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor) &&
                    LADSPA_IS_HINT_BOUNDED_ABOVE(h.HintDescriptor));
        EXPECT_EQ(h.LowerBound, 0.0f);
        EXPECT_EQ(h.UpperBound, 1.0f);
    }
    EXPECT_TRUE(LADSPA_IS_HINT_TOGGLED(d->PortRangeHints[8].HintDescriptor));
    EXPECT_TRUE(LADSPA_IS_HINT_INTEGER(d->PortRangeHints[4].HintDescriptor));
    EXPECT_EQ(d->instantiate(d, 0), nullptr);
}

}  // namespace
