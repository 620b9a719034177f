// The controls and engine names shared by the commands.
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

}  // namespace qcli

#endif
