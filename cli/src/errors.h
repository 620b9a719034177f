// Errors that end a command: a one-line message and an exit status.
#ifndef QUORL_CLI_ERRORS_H
#define QUORL_CLI_ERRORS_H

#include <stdexcept>
#include <string>

namespace qcli {

// Exit statuses: 0 success; 1 failure while producing the output (writing,
// plotting, the library refusing an instance); 2 bad command line or
// unusable input, found before anything is written.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class CliError : public std::runtime_error {
public:
    CliError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Bad command line or unusable input: exit 2.
inline CliError usage_error(const std::string& message) { return CliError(kExitUsage, message); }
// Failure while producing output: exit 1.
inline CliError output_error(const std::string& message) { return CliError(kExitFailure, message); }

}  // namespace qcli

#endif
