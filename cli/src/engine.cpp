/*
 * Names a mode number for display and decides from sample rate and channel count alone whether the
 * library processes a stream.
 */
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

}  // namespace qcli
