/*
 * Turns parsed option text into checked values and describes those values in words. The option
 * table and the parse functions are tied together only by the spelling of the long names, so a
 * change to one needs the same change in the other.
 */
#include "common.h"

#include <cstdio>

#include "audio_io.h"
#include "quorl_stream.h"

namespace qcli {

std::vector<OptionDef> control_options() {
    return {{"space", 0, true},
            {"bass", 0, true},
            {"definition", 0, true},
            {"block", 0, true},
            {"quiet", 'q', false}};
}

Controls parse_controls(const ParsedArgs& a) {
    Controls c;
    // An option that was not given leaves its field empty rather than zero, which
    // describe_controls() then shows as "default".
    if (auto v = a.value("space")) c.space = parse_number("space", *v, 0.0, 1.0);
    if (auto v = a.value("bass")) c.bass = parse_number("bass", *v, 0.0, 1.0);
    if (auto v = a.value("definition")) c.definition = parse_number("definition", *v, 0.0, 1.0);
    return c;
}

int32_t parse_block(const ParsedArgs& a) {
    if (auto v = a.value("block"))
        return parse_integer("block", *v, QUORL_STREAM_MIN_BLOCK, QUORL_STREAM_MAX_BLOCK);
    return kDefaultBlock;
}

int32_t parse_rate(const ParsedArgs& a) {
    // "rate" is not in control_options(), so a command that accepts it must add its own
    // definition.
    if (auto v = a.value("rate")) return parse_integer("rate", *v, kMinRate, kMaxRate);
    return kDefaultRate;
}

std::string describe_controls(const Controls& c) {
    auto one = [](const char* name, const std::optional<double>& v) {
        if (!v) return std::string(name) + " default";
        char buf[64];
        // %g drops trailing zeros, so 0.50 prints as "0.5".
        std::snprintf(buf, sizeof buf, "%s %g", name, *v);
        return std::string(buf);
    };
    return one("space", c.space) + ", " + one("bass", c.bass) + ", " +
           one("definition", c.definition);
}

std::string pass_through_reason(int32_t sample_rate, int32_t channels) {
    if (library_processes(sample_rate, channels)) return "";
    return std::to_string(sample_rate) + " Hz " + channels_name(channels) +
           " is not processed by the library (it needs stereo at 32000 Hz or more)";
}

}  // namespace qcli
