// One instance of the library, through its public header only.
#ifndef QUORL_CLI_ENGINE_H
#define QUORL_CLI_ENGINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorl_surround.h"

namespace qcli {

// The three live controls; an absent one is left at the library's default
// (its setter is not called).
struct Controls {
    std::optional<double> space;
    std::optional<double> bass;
    std::optional<double> definition;
};

// "headphone", "speaker" or "mode N" for a mode number.
std::string mode_name(int32_t mode);

// True when the library processes a stream of this format; otherwise it
// passes the samples through unchanged.
bool library_processes(int32_t sample_rate, int32_t channels);

class Engine {
public:
    // Throws CliError (exit 1) when process_init returns null.
    Engine(int32_t sample_rate, int32_t channels, int32_t block_frames, int32_t mode,
           const Controls& controls);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // One call of surround_pro_in_out: `count` interleaved samples, at most
    // channels x block_frames (a shorter last block is allowed).
    void process_block(const int16_t* in, int16_t* out, int32_t count);

    // A whole interleaved signal in consecutive blocks, the last one short.
    std::vector<int16_t> process_all(const std::vector<int16_t>& in);

    int32_t block_samples() const { return channels_ * block_frames_; }

private:
    EffectHandle* handle_ = nullptr;
    int32_t channels_;
    int32_t block_frames_;
};

}  // namespace qcli

#endif
