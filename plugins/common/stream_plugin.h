// What the LV2 and LADSPA plugins share: one stereo stream, fed from
// the host's separate channel buffers, with the plugin controls applied
// before each run.
//
// Everything the run path needs is made when the instance is created: the
// stream (which builds both engines) and an interleaving buffer. A run of
// any length is cut into pieces of kChunkFrames; the stream takes pieces of
// any size, so the output does not depend on how the host cuts its blocks.
#ifndef QUORL_PLUGINS_STREAM_PLUGIN_H
#define QUORL_PLUGINS_STREAM_PLUGIN_H

#include <cstdint>

#include "quorl_stream.h"

namespace quorl_plugin {

// The port order both plugins publish (the LV2 description and the LADSPA
// descriptor): audio in and out, the five controls, the latency output.
namespace ports {
enum Port : uint32_t {
    kInLeft = 0,
    kInRight = 1,
    kOutLeft = 2,
    kOutRight = 3,
    kMode = 4,
    kSpace = 5,
    kBass = 6,
    kDefinition = 7,
    kEnabled = 8,
    kLatency = 9,
    kPortCount = 10,
};
}  // namespace ports

// Control defaults as the plugins publish them. The engine switch defaults
// to the headphone virtualizer, so the other controls default to the values
// that approximate the headphone engine's construction values (space 0.7,
// bass 1.7, definition +4 dB) as closely as the setters allow.
constexpr float kDefaultMode = 1.0f;  // 1 headphone, 0 speaker (the library's mode numbers)
constexpr float kDefaultSpace = static_cast<float>(QUORL_STREAM_DEFAULT_SPACE_HEADPHONE);
constexpr float kDefaultBass = static_cast<float>(QUORL_STREAM_DEFAULT_BASS);
constexpr float kDefaultDefinition =
    static_cast<float>(QUORL_STREAM_DEFAULT_DEFINITION_HEADPHONE);
constexpr float kDefaultEnabled = 1.0f;

constexpr int32_t kChunkFrames = 512;

// Values of the control ports as the host left them before a run.
struct Controls {
    float mode;
    float space;
    float bass;
    float definition;
    float enabled;
};

struct Instance {
    QuorlStream* stream;
    bool fresh;       // nothing processed since creation or the last activation
    Controls applied; // what the stream was last given
    float interleaved[2 * kChunkFrames];
};

// Creates an instance for `sample_rate` Hz, or null when the rate is not a
// positive number that fits the stream or memory runs out. Not real-time.
Instance* create(double sample_rate);

// Releases an instance. Null is accepted.
void destroy(Instance* instance);

// The host (re)starts the instance: signal states are cleared and the next
// run applies its controls at once, without a glide.
void activate(Instance* instance);

// Applies `controls` (a value that is not finite keeps the previous one),
// then processes `frames` frames from the input channels into the output
// channels. Any buffer may be the same as any other. Real-time safe.
void run(Instance* instance, const Controls& controls, const float* in_left,
         const float* in_right, float* out_left, float* out_right, uint32_t frames);

// Latency in frames that the output has behind the input: the stream's
// internal block, or 0 for a stream that passes audio through (below
// 32000 Hz).
int32_t latency(const Instance* instance);

}  // namespace quorl_plugin

#endif
