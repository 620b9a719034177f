// LV2 plugin: the surround effect on a stereo pair, with the engine switch,
// the three controls, bypass (lv2:enabled) and the latency it adds.
// Port indices and symbols match quorl_surround.ttl.
#include <lv2/core/lv2.h>

#include <cstdint>
#include <new>

#include "stream_plugin.h"

// LV2 hosts match this string against the URI in the bundle's Turtle data, so both have to change
// together or the plugin is no longer found.
#define QUORL_LV2_URI "urn:quorl:surround"

namespace {

using namespace quorl_plugin::ports;  // one port order for both plugins

// Holds the host's port pointers between connect_port, which stores them, and run, which reads
// them. A port not yet connected stays null.
struct Lv2Surround {
    quorl_plugin::Instance* core;
    const float* audio_in[2];
    float* audio_out[2];
    const float* control[5];  // mode, space, bass, definition, enabled
    float* latency;
};

// Called on every run, so a control connected later takes effect at the next block. The value is
// passed on without a range check here.
float control_value(const float* port, float fallback) {
    return port != nullptr ? *port : fallback;
}

LV2_Handle instantiate(const LV2_Descriptor*, double sample_rate, const char*,
                       const LV2_Feature* const*) {
    // The empty parentheses zero every port pointer, which the null tests in run depend on. The
    // nothrow form turns a failed allocation into a null handle instead of an exception crossing
    // the C interface.
    Lv2Surround* self = new (std::nothrow) Lv2Surround();
    if (self == nullptr) {
        return nullptr;
    }
    self->core = quorl_plugin::create(sample_rate);
    // The host gets no handle to pass to cleanup in this case, so the record is released here.
    if (self->core == nullptr) {
        delete self;
        return nullptr;
    }
    return self;
}

void connect_port(LV2_Handle handle, uint32_t port, void* data) {
    Lv2Surround* self = static_cast<Lv2Surround*>(handle);
    if (self == nullptr) {
        return;
    }
    // Each subtraction turns a port number into an array index, so the ports of a group must stay
    // consecutive and in order: kDefinition lies three after kMode and lands in control[3], where
    // run reads it.
    switch (port) {
    case kInLeft:
    case kInRight:
        self->audio_in[port - kInLeft] = static_cast<const float*>(data);
        break;
    case kOutLeft:
    case kOutRight:
        self->audio_out[port - kOutLeft] = static_cast<float*>(data);
        break;
    case kMode:
    case kSpace:
    case kBass:
    case kDefinition:
    case kEnabled:
        self->control[port - kMode] = static_cast<const float*>(data);
        break;
    case kLatency:
        self->latency = static_cast<float*>(data);
        break;
    default:
        break;  // not ours: ignored
    }
}

void activate(LV2_Handle handle) {
    Lv2Surround* self = static_cast<Lv2Surround*>(handle);
    if (self != nullptr) {
        quorl_plugin::activate(self->core);
    }
}

void run(LV2_Handle handle, uint32_t sample_count) {
    Lv2Surround* self = static_cast<Lv2Surround*>(handle);
    if (self == nullptr) {
        return;
    }
    using namespace quorl_plugin;
    // Filled by position, so the order must follow the fields of Controls. The values are read
    // once and hold for the whole block.
    const Controls controls = {control_value(self->control[0], kDefaultMode),
                               control_value(self->control[1], kDefaultSpace),
                               control_value(self->control[2], kDefaultBass),
                               control_value(self->control[3], kDefaultDefinition),
                               control_value(self->control[4], kDefaultEnabled)};
    quorl_plugin::run(self->core, controls, self->audio_in[0], self->audio_in[1],
                      self->audio_out[0], self->audio_out[1], sample_count);
    // Latency is reported after each run, and only if the host connected that port.
    if (self->latency != nullptr) {
        *self->latency = static_cast<float>(quorl_plugin::latency(self->core));
    }
}

void cleanup(LV2_Handle handle) {
    Lv2Surround* self = static_cast<Lv2Surround*>(handle);
    if (self == nullptr) {
        return;
    }
    // The core goes first, because the record holds the pointer to it.
    quorl_plugin::destroy(self->core);
    delete self;
}

const void* extension_data(const char*) { return nullptr; }

// Filled by position; the null between run and cleanup is the optional deactivate callback.
const LV2_Descriptor kDescriptor = {QUORL_LV2_URI, instantiate, connect_port, activate,
                                    run,           nullptr,     cleanup,      extension_data};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // Hosts count the index up from 0 until they get null, so this library offers exactly one
    // plugin.
    return index == 0 ? &kDescriptor : nullptr;
}
