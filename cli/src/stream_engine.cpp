#include "stream_engine.h"

#include <algorithm>

#include "errors.h"

namespace qcli {

namespace {

// Calls of at most this many frames, so that a call's count fits the layer's
// 32-bit argument whatever a read returns.
constexpr int64_t kMaxCallFrames = 1 << 20;

}  // namespace

StreamEngine::StreamEngine(int32_t sample_rate, int32_t channels, int32_t block_frames,
                           int32_t mode, const Controls& controls)
    : channels_(channels) {
    QuorlStreamConfig config{};
    config.sample_rate = sample_rate;
    config.channels = channels;
    config.engine =
        mode == QUORL_MODE_HEADPHONE ? QUORL_STREAM_ENGINE_HEADPHONE : QUORL_STREAM_ENGINE_SPEAKER;
    config.block_frames = block_frames;
    config.latency_mode = QUORL_STREAM_LATENCY_BLOCK;
    stream_ = quorl_stream_create(&config);
    if (!stream_)
        throw output_error("the streaming layer could not create a stream (" +
                           std::to_string(sample_rate) + " Hz, " + std::to_string(channels) +
                           " channels, block " + std::to_string(block_frames) + ")");
    if (controls.space) quorl_stream_set_space(stream_, *controls.space);
    if (controls.bass) quorl_stream_set_bass(stream_, *controls.bass);
    if (controls.definition) quorl_stream_set_definition(stream_, *controls.definition);
    latency_ = quorl_stream_latency(stream_);
    passthrough_ = quorl_stream_is_passthrough(stream_) != 0;
    owed_ = latency_;
}

StreamEngine::~StreamEngine() { quorl_stream_destroy(stream_); }

void StreamEngine::process(const int16_t* in, int64_t frames, std::vector<int16_t>& out) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    while (frames > 0) {
        const int64_t n = std::min(frames, kMaxCallFrames);
        scratch_.resize(static_cast<std::size_t>(n) * ch);
        quorl_stream_process_s16(stream_, in, scratch_.data(), static_cast<int32_t>(n));
        const int64_t drop = std::min(owed_, n);
        owed_ -= drop;
        out.insert(out.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(drop * channels_),
                   scratch_.end());
        in += static_cast<std::size_t>(n) * ch;
        frames -= n;
    }
}

void StreamEngine::flush(std::vector<int16_t>& out) {
    // The latency's worth of silence pushes the last input frames out. The
    // frames still owed at the start (a file shorter than the latency) are
    // dropped from it as from any other call.
    const std::vector<int16_t> silence(static_cast<std::size_t>(latency_) *
                                       static_cast<std::size_t>(channels_));
    process(silence.data(), latency_, out);
}

std::vector<int16_t> StreamEngine::process_all(const std::vector<int16_t>& in) {
    std::vector<int16_t> out;
    out.reserve(in.size());
    process(in.data(), static_cast<int64_t>(in.size()) / channels_, out);
    flush(out);
    return out;
}

}  // namespace qcli
