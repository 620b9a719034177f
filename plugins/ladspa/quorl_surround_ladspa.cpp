// LADSPA plugin: the surround effect on a stereo pair, with the same
// controls as the LV2 plugin and the latency as an output control port
// named "latency" (the LADSPA convention hosts look for).
//
// Unique ID 7419, label "quorl_surround". The output is the input processed
// and delayed by 256 frames (reported on "latency"), whatever the run
// lengths; below 32000 Hz the plugin passes the audio through unchanged and
// reports a latency of 0.
#include <ladspa.h>

#include <cstdint>
#include <new>

#include "stream_plugin.h"

namespace {

constexpr unsigned long kUniqueId = 7419;

using namespace quorl_plugin::ports;  // one port order for both plugins

struct LadspaSurround {
    quorl_plugin::Instance* core;
    LADSPA_Data* port[kPortCount];
};

LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long sample_rate) {
    LadspaSurround* self = new (std::nothrow) LadspaSurround();
    if (self == nullptr) {
        return nullptr;
    }
    self->core = quorl_plugin::create(static_cast<double>(sample_rate));
    if (self->core == nullptr) {
        delete self;
        return nullptr;
    }
    return self;
}

void connect_port(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    LadspaSurround* self = static_cast<LadspaSurround*>(handle);
    if (self != nullptr && port < kPortCount) {
        self->port[port] = data;
    }
}

void activate(LADSPA_Handle handle) {
    LadspaSurround* self = static_cast<LadspaSurround*>(handle);
    if (self != nullptr) {
        quorl_plugin::activate(self->core);
    }
}

float control_value(const LADSPA_Data* port, float fallback) {
    return port != nullptr ? *port : fallback;
}

void run(LADSPA_Handle handle, unsigned long sample_count) {
    LadspaSurround* self = static_cast<LadspaSurround*>(handle);
    if (self == nullptr) {
        return;
    }
    using namespace quorl_plugin;
    const Controls controls = {control_value(self->port[kMode], kDefaultMode),
                               control_value(self->port[kSpace], kDefaultSpace),
                               control_value(self->port[kBass], kDefaultBass),
                               control_value(self->port[kDefinition], kDefaultDefinition),
                               control_value(self->port[kEnabled], kDefaultEnabled)};
    // The stream counts frames in 32 bits; a longer run goes in pieces.
    unsigned long done = 0;
    do {
        const unsigned long left = sample_count - done;
        const uint32_t n = left > 0x40000000ul ? 0x40000000u : static_cast<uint32_t>(left);
        auto at = [done](LADSPA_Data* p) { return p != nullptr ? p + done : nullptr; };
        quorl_plugin::run(self->core, controls, at(self->port[kInLeft]),
                          at(self->port[kInRight]), at(self->port[kOutLeft]),
                          at(self->port[kOutRight]), n);
        done += n;
    } while (done < sample_count);
    if (self->port[kLatency] != nullptr) {
        *self->port[kLatency] = static_cast<LADSPA_Data>(quorl_plugin::latency(self->core));
    }
}

void cleanup(LADSPA_Handle handle) {
    LadspaSurround* self = static_cast<LadspaSurround*>(handle);
    if (self == nullptr) {
        return;
    }
    quorl_plugin::destroy(self->core);
    delete self;
}

const LADSPA_PortDescriptor kPortDescriptors[kPortCount] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,   LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,  LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,  LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,  LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
};

const char* const kPortNames[kPortCount] = {
    "in_left", "in_right", "out_left", "out_right", "mode",
    "space",   "bass",     "definition", "enabled", "latency",
};

// LADSPA's default hints are fixed points of the range; the nearest ones
// to the published defaults (0.4902, 0.4609, 0.5) are the middle, 0.5.
// LV2 hosts get the exact defaults.
constexpr LADSPA_PortRangeHintDescriptor kUnit =
    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_MIDDLE;

const LADSPA_PortRangeHint kPortHints[kPortCount] = {
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER |
         LADSPA_HINT_DEFAULT_1,
     0.0f, 1.0f},
    {kUnit, 0.0f, 1.0f},
    {kUnit, 0.0f, 1.0f},
    {kUnit, 0.0f, 1.0f},
    {LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_1, 0.0f, 0.0f},
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_INTEGER, 0.0f, 0.0f},
};

const LADSPA_Descriptor kDescriptor = {
    kUniqueId,
    "quorl_surround",
    LADSPA_PROPERTY_HARD_RT_CAPABLE,
    "Quorl Surround (headphone virtualizer / speaker widener)",
    "Quorl Surround developers",
    "Quorl Surround developers",
    kPortCount,
    kPortDescriptors,
    kPortNames,
    kPortHints,
    nullptr,
    instantiate,
    connect_port,
    activate,
    run,
    nullptr,
    nullptr,
    nullptr,
    cleanup,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(
    unsigned long index) {
    return index == 0 ? &kDescriptor : nullptr;
}
