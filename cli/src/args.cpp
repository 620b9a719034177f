/*
 * Turns a subcommand's argument strings into options and operands, and option texts into
 * range-checked numbers. parse_args matches each argument against the caller's table of OptionDef
 * and collects the results in a ParsedArgs, whose values stay plain text. The parse_ functions for
 * numbers and modes then convert such a text. Bad input ends in a thrown usage_error that names
 * the option or the command.
 */
#include "args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "errors.h"
#include "quorl_surround.h"

namespace qcli {

std::optional<std::string> ParsedArgs::value(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// Looks at the raw arguments without an option table, so help can be detected even when parse_args
// would throw on the same list. Whatever follows "--" is an operand and does not count.
bool wants_help(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
                      const std::string& command) {
    ParsedArgs out;
    const std::string hint = " (try 'quorl-surround " + command + " --help')";
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty string are operands too. A negative number such as "-5" is taken
        // for an option unless it follows "--".
        if (options_done || a.size() < 2 || a[0] != '-') {
            out.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        const OptionDef* def = nullptr;
        std::optional<std::string> inline_value;
        std::string shown = a;
        if (a[1] == '-') {
            std::string name = a.substr(2);
            // The first '=' splits, so "--name=a=b" gives the value "a=b". "--name=" gives an
            // empty value that is still present, so the next argument is not consumed.
            const std::size_t eq = name.find('=');
            if (eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name = name.substr(0, eq);
                shown = "--" + name;
            }
            for (const OptionDef& s : defs)
                if (s.name == name) def = &s;
        } else if (a.size() == 2) {
            for (const OptionDef& s : defs)
                if (s.short_name == a[1]) def = &s;
        }
        // Short options cannot be bundled or carry an attached value: "-xy" matches neither branch
        // and ends here.
        if (!def) throw usage_error(command + ": unknown option '" + shown + "'" + hint);
        if (!def->takes_value) {
            if (inline_value)
                throw usage_error(command + ": option '" + shown + "' takes no value" + hint);
            out.set(def->name, "");
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= args.size())
                throw usage_error(command + ": option '" + shown + "' needs a value" + hint);
            // The next argument is taken whatever it looks like, so "-5" or "--" can be a value;
            // the increment keeps the loop from parsing it again.
            inline_value = args[++i];
        }
        out.set(def->name, *inline_value);
    }
    return out;
}

double parse_number(const std::string& option, const std::string& text, double lo, double hi) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    auto format = [](double x) {
        // to_string writes six decimals: 0.5 becomes "0.500000", then "0.5"; 20 becomes
        // "20.000000", then "20.", then "20". The point stops the stripping before the zeros of
        // the whole part.
        std::string s = std::to_string(x);
        while (s.size() > 1 && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    };
    const std::string range = "from " + format(lo) + " to " + format(hi);
    // The end pointer must reach the end of the text, which rejects trailing characters as in
    // "3dB". isfinite rejects "nan", "inf" and overflowing numbers, and a NaN would otherwise pass
    // both range comparisons below.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
        throw usage_error("--" + option + " needs a number " + range + ", not '" + text + "'");
    if (v < lo || v > hi) throw usage_error("--" + option + " must be " + range + ", not " + text);
    return v;
}

// The bounds are 64-bit but the result is not: lo and hi must lie within int32_t for the final
// cast to keep the value.
int32_t parse_integer(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    const std::string range = "from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE)
        throw usage_error("--" + option + " needs a whole number " + range + ", not '" + text +
                          "'");
    if (v < lo || v > hi) throw usage_error("--" + option + " must be " + range + ", not " + text);
    return static_cast<int32_t>(v);
}

// Any number that fits int32_t is passed on, without a check here that it names a known mode.
int32_t parse_mode(const std::string& text) {
    if (text == "headphone") return QUORL_MODE_HEADPHONE;
    if (text == "speaker") return QUORL_MODE_SPEAKER;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE ||
        v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw usage_error("--mode needs 'headphone', 'speaker' or a mode number, not '" + text +
                          "'");
    return static_cast<int32_t>(v);
}

}  // namespace qcli
