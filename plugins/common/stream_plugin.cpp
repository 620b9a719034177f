#include "stream_plugin.h"

#include <cmath>
#include <cstring>
#include <new>

namespace quorl_plugin {
namespace {

int32_t engine_of(float mode) {
    return mode >= 0.5f ? QUORL_STREAM_ENGINE_HEADPHONE : QUORL_STREAM_ENGINE_SPEAKER;
}

int32_t enabled_of(float enabled) { return enabled >= 0.5f ? 1 : 0; }

// A port value the host left unusable keeps what was there.
float usable(float value, float previous) { return std::isfinite(value) ? value : previous; }

// Gives the stream every control that moved since the last run. The
// continuous controls are compared bit for bit, so a host that rewrites the
// same value costs nothing.
void apply(Instance* self, const Controls& wanted) {
    Controls& now = self->applied;
    const Controls next = {usable(wanted.mode, now.mode), usable(wanted.space, now.space),
                           usable(wanted.bass, now.bass),
                           usable(wanted.definition, now.definition),
                           usable(wanted.enabled, now.enabled)};
    if (engine_of(next.mode) != engine_of(now.mode) || self->fresh) {
        quorl_stream_set_engine(self->stream, engine_of(next.mode));
    }
    if (std::memcmp(&next.space, &now.space, sizeof(float)) != 0 || self->fresh) {
        quorl_stream_set_space(self->stream, next.space);
    }
    if (std::memcmp(&next.bass, &now.bass, sizeof(float)) != 0 || self->fresh) {
        quorl_stream_set_bass(self->stream, next.bass);
    }
    if (std::memcmp(&next.definition, &now.definition, sizeof(float)) != 0 || self->fresh) {
        quorl_stream_set_definition(self->stream, next.definition);
    }
    if (enabled_of(next.enabled) != enabled_of(now.enabled) || self->fresh) {
        quorl_stream_set_enabled(self->stream, enabled_of(next.enabled));
    }
    now = next;
    if (self->fresh) {
        // Before the first frame every setting takes effect at once: the
        // reset ends the engine crossfade a switch may have started, so
        // the output is that of a stream made with these settings.
        quorl_stream_reset(self->stream);
        self->fresh = false;
    }
}

}  // namespace

Instance* create(double sample_rate) {
    if (!(sample_rate >= 1.0 && sample_rate <= 2147483647.0)) {
        return nullptr;
    }
    Instance* self = new (std::nothrow) Instance();
    if (self == nullptr) {
        return nullptr;
    }
    QuorlStreamConfig config;
    std::memset(&config, 0, sizeof config);
    config.sample_rate = static_cast<int32_t>(std::lround(sample_rate));
    config.channels = 2;
    config.engine = engine_of(kDefaultMode);
    config.block_frames = QUORL_STREAM_DEFAULT_BLOCK;
    config.latency_mode = QUORL_STREAM_LATENCY_BLOCK;
    self->stream = quorl_stream_create(&config);
    if (self->stream == nullptr) {
        delete self;
        return nullptr;
    }
    self->fresh = true;
    self->applied = {kDefaultMode, kDefaultSpace, kDefaultBass, kDefaultDefinition,
                     kDefaultEnabled};
    return self;
}

void destroy(Instance* self) {
    if (self == nullptr) {
        return;
    }
    quorl_stream_destroy(self->stream);
    delete self;
}

void activate(Instance* self) {
    if (self == nullptr) {
        return;
    }
    quorl_stream_reset(self->stream);
    self->fresh = true;
}

void run(Instance* self, const Controls& controls, const float* in_left,
         const float* in_right, float* out_left, float* out_right, uint32_t frames) {
    if (self == nullptr) {
        return;
    }
    if (in_left == nullptr || in_right == nullptr || out_left == nullptr ||
        out_right == nullptr) {
        // A host that has not connected every channel gets silence on the
        // channels it did connect.
        if (out_left != nullptr) std::memset(out_left, 0, sizeof(float) * frames);
        if (out_right != nullptr) std::memset(out_right, 0, sizeof(float) * frames);
        return;
    }
    apply(self, controls);
    float* buffer = self->interleaved;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t left = frames - done;
        const int32_t n = left < static_cast<uint32_t>(kChunkFrames)
                              ? static_cast<int32_t>(left)
                              : kChunkFrames;
        // Every input frame of the piece is read before any output frame
        // is written, so the host may hand the same buffer twice.
        for (int32_t i = 0; i < n; ++i) {
            buffer[2 * i] = in_left[done + i];
            buffer[2 * i + 1] = in_right[done + i];
        }
        quorl_stream_process_f32(self->stream, buffer, buffer, n);
        for (int32_t i = 0; i < n; ++i) {
            out_left[done + i] = buffer[2 * i];
            out_right[done + i] = buffer[2 * i + 1];
        }
        done += static_cast<uint32_t>(n);
    }
}

int32_t latency(const Instance* self) {
    return self == nullptr ? 0 : quorl_stream_latency(self->stream);
}

}  // namespace quorl_plugin
