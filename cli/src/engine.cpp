#include "engine.h"

#include <algorithm>

#include "errors.h"

namespace qcli {

std::string mode_name(int32_t mode) {
    if (mode == QUORL_MODE_HEADPHONE) return "headphone";
    if (mode == QUORL_MODE_SPEAKER) return "speaker";
    return "speaker (mode " + std::to_string(mode) + ")";
}

bool library_processes(int32_t sample_rate, int32_t channels) {
    return sample_rate >= 32000 && channels == 2;
}

Engine::Engine(int32_t sample_rate, int32_t channels, int32_t block_frames, int32_t mode,
               const Controls& controls)
    : channels_(channels), block_frames_(block_frames) {
    handle_ = process_init(nullptr, sample_rate, channels, block_frames, mode);
    if (!handle_)
        throw output_error("the library could not create an instance (" +
                           std::to_string(sample_rate) + " Hz, " + std::to_string(channels) +
                           " channels, block " + std::to_string(block_frames) + ")");
    if (controls.space) set_space(handle_, *controls.space);
    if (controls.bass) set_bass(handle_, *controls.bass);
    if (controls.definition) set_defintion(handle_, *controls.definition);
}

Engine::~Engine() { process_exit(handle_); }

void Engine::process_block(const int16_t* in, int16_t* out, int32_t count) {
    surround_pro_in_out(handle_, in, out, count);
}

std::vector<int16_t> Engine::process_all(const std::vector<int16_t>& in) {
    std::vector<int16_t> out(in.size());
    const std::size_t block = static_cast<std::size_t>(block_samples());
    for (std::size_t start = 0; start < in.size(); start += block) {
        const std::size_t count = std::min(block, in.size() - start);
        process_block(in.data() + start, out.data() + start, static_cast<int32_t>(count));
    }
    return out;
}

}  // namespace qcli
