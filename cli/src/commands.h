// The subcommands. Each takes the words after its name, prints its own
// help, and returns an exit status or throws CliError.
#ifndef QUORL_CLI_COMMANDS_H
#define QUORL_CLI_COMMANDS_H

#include <string>
#include <vector>

namespace qcli {

int run_process(const std::vector<std::string>& args);
int run_demo(const std::vector<std::string>& args);
int run_response(const std::vector<std::string>& args);

extern const char* const kMainHelp;
extern const char* const kProcessHelp;
extern const char* const kDemoHelp;
extern const char* const kResponseHelp;

// "quorl-surround: note: TEXT" on stderr, unless quiet.
void note(bool quiet, const std::string& text);
// "quorl-surround: warning: TEXT" on stderr, also under --quiet.
void warn(const std::string& text);

}  // namespace qcli

#endif
