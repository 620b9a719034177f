// An output file that appears only when complete: written under a temporary
// name in the destination's directory and moved into place on commit(),
// removed if never committed (also on SIGINT, SIGTERM, SIGHUP).
//
// A destination that does not exist is created by renaming the temporary
// file. An existing one is written through, as sox does: the finished
// contents are copied into the file the name leads to, so a symlink stays a
// symlink (its target gets the contents), hard links keep sharing one file,
// and the file keeps its owner and permissions. A read-only destination is
// refused before anything is written.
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

    // Moves the finished file into place: a new destination gets the usual
    // permissions (0666 less the umask) by a rename, an existing one the
    // contents, written through its name. Throws CliError (exit 1) on
    // failure.
    void commit();

private:
    std::string destination_;
    std::string temp_;
    int slot_ = -1;
    bool committed_ = false;
};

// Throws CliError when `destination` exists but may not be replaced: exit 2
// when it is not a regular file (a directory, a device, a pipe), exit 1 when
// it is read-only (no write permission bit, or not writable by this user).
// A missing destination passes.
void check_replaceable(const std::string& destination);

// Installs the signal handlers that remove uncommitted temporary files
// before the process dies. Idempotent.
void install_cleanup_handlers();

// Writes `text` into the temporary file of `out` (not committed).
void fill_text(const TempOutput& out, const std::string& text);

// Writes `text` to `destination` through a TempOutput.
void write_text_file(const std::string& destination, const std::string& text);

}  // namespace qcli

#endif
