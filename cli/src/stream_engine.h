// One stream of the streaming layer (quorl_stream.h), as 'process' uses it:
// a whole file in reads of any size, the layer cutting them into internal
// blocks, its latency taken out so that output frame i belongs to input
// frame i.
#ifndef QUORL_CLI_STREAM_ENGINE_H
#define QUORL_CLI_STREAM_ENGINE_H

#include <cstdint>
#include <vector>

#include "engine.h"
#include "quorl_stream.h"

namespace qcli {

class StreamEngine {
public:
    // `block_frames` is the layer's internal block
    // (QUORL_STREAM_MIN_BLOCK..QUORL_STREAM_MAX_BLOCK). Controls given are
    // set before the first frame, so they hold from the start, with no
    // glide. Throws CliError (exit 1) when the stream cannot be created.
    StreamEngine(int32_t sample_rate, int32_t channels, int32_t block_frames, int32_t mode,
                 const Controls& controls);
    ~StreamEngine();
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    // Takes `frames` interleaved frames and appends to `out` the output
    // frames that are ready: as many as were given, less the latency still
    // owed at the start of the stream.
    void process(const int16_t* in, int64_t frames, std::vector<int16_t>& out);
    // Feeds silence through the latency and appends the last output frames,
    // so that everything given has come out. Call once, at the end.
    void flush(std::vector<int16_t>& out);

    // A whole interleaved signal at once: process() and flush(), the output
    // as long as the input. Use on a fresh stream only.
    std::vector<int16_t> process_all(const std::vector<int16_t>& in);

    int32_t latency() const { return latency_; }
    bool passes_through() const { return passthrough_; }

private:
    QuorlStream* stream_ = nullptr;
    int32_t channels_;
    int32_t latency_ = 0;
    bool passthrough_ = false;
    int64_t owed_ = 0;  // output frames still to drop (the latency)
    std::vector<int16_t> scratch_;
};

}  // namespace qcli

#endif
