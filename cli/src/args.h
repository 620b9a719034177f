// Command-line parsing shared by the subcommands: GNU-style long options
// ("--name VALUE" or "--name=VALUE"), a few short ones, options and
// operands in any order, "--" ending the options.
#ifndef QUORL_CLI_ARGS_H
#define QUORL_CLI_ARGS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qcli {

struct OptionDef {
    std::string name;     // long name without the dashes
    char short_name = 0;  // 0: none
    bool takes_value = false;
};

class ParsedArgs {
public:
    std::vector<std::string> operands;

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    // The last value given for an option that takes one.
    std::optional<std::string> value(const std::string& name) const;

    void set(const std::string& name, const std::string& value) { values_[name] = value; }

private:
    std::map<std::string, std::string> values_;
};

// Parses `args` (the words after the subcommand). Throws CliError (exit 2)
// naming `command` for an unknown option or a missing value.
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
                      const std::string& command);

// True when "-h" or "--help" appears before any "--".
bool wants_help(const std::vector<std::string>& args);

// Value checks; each throws CliError (exit 2) whose message names the option.
double parse_number(const std::string& option, const std::string& text, double lo, double hi);
int32_t parse_integer(const std::string& option, const std::string& text, int64_t lo, int64_t hi);
// "headphone" (1), "speaker" (0) or any integer.
int32_t parse_mode(const std::string& text);

}  // namespace qcli

#endif
