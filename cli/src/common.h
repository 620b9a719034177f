// Option handling shared by the subcommands.
#ifndef QUORL_CLI_COMMON_H
#define QUORL_CLI_COMMON_H

#include <string>
#include <vector>

#include "args.h"
#include "engine.h"

namespace qcli {

constexpr int32_t kDefaultBlock = 480;
constexpr int32_t kDefaultRate = 48000;
constexpr int32_t kMinRate = 8000;
constexpr int32_t kMaxRate = 384000;

// The option defs of --space, --bass, --definition, --block, --quiet.
std::vector<OptionDef> control_options();

Controls parse_controls(const ParsedArgs& a);
// --block: the streaming layer's internal block, 16..8192.
int32_t parse_block(const ParsedArgs& a);
int32_t parse_rate(const ParsedArgs& a);

// "space 0.5, bass default, definition 1" for titles.
std::string describe_controls(const Controls& c);

// Why a stream is passed through, or "" when the library processes it.
std::string pass_through_reason(int32_t sample_rate, int32_t channels);

}  // namespace qcli

#endif
