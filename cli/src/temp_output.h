// An output file that appears only when complete: written under a temporary
// name in the destination's directory, renamed over the destination on
// commit(), removed if never committed (also on SIGINT, SIGTERM, SIGHUP).
#ifndef QUORL_CLI_TEMP_OUTPUT_H
#define QUORL_CLI_TEMP_OUTPUT_H

#include <string>

namespace qcli {

class TempOutput {
public:
    // Creates the temporary file (mode 0600 until commit). `suffix` is kept
    // at the end of the temporary name (e.g. ".png" for tools that look at
    // the extension). Throws CliError (exit 1) when it cannot be created.
    explicit TempOutput(const std::string& destination, const std::string& suffix = "");
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    const std::string& path() const { return temp_; }
    const std::string& destination() const { return destination_; }

    // Gives the file the usual permissions (0666 less the umask) and renames
    // it over the destination. Throws CliError (exit 1) on failure.
    void commit();

private:
    std::string destination_;
    std::string temp_;
    int slot_ = -1;
    bool committed_ = false;
};

// Installs the signal handlers that remove uncommitted temporary files
// before the process dies. Idempotent.
void install_cleanup_handlers();

// Writes `text` to `destination` through a TempOutput.
void write_text_file(const std::string& destination, const std::string& text);

}  // namespace qcli

#endif
