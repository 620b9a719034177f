// quorl-surround: the command-line tool for auditioning, measuring and
// scripting libQuorlSurround.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "audio_io.h"
#include "commands.h"
#include "errors.h"
#include "temp_output.h"

#ifndef QUORL_VERSION
// A build that passes no version still compiles and reports "unknown".
#define QUORL_VERSION "unknown"
#endif

namespace {

// Takes the first word as the command and hands the rest to its run function, whose return value
// becomes the exit status. Bad usage leaves as an exception, which main turns into a message.
int dispatch(const std::vector<std::string>& words) {
    using namespace qcli;
    if (words.empty())
        throw usage_error(
            "missing command (commands: process, demo, response; try 'quorl-surround --help')");
    const std::string& command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "-h" || command == "--help") {
        std::fputs(kMainHelp, stdout);
        return kExitOk;
    }
    if (command == "-V" || command == "--version") {
        std::printf("quorl-surround %s (libQuorlSurround %s, %s)\n", QUORL_VERSION, QUORL_VERSION,
                    sndfile_version().c_str());
        return kExitOk;
    }
    if (command == "process") return run_process(rest);
    if (command == "demo") return run_demo(rest);
    if (command == "response") return run_response(rest);
    if (command == "help") {
        if (rest.empty()) {
            std::fputs(kMainHelp, stdout);
            return kExitOk;
        }
        // Re-enters the command with --help, so each help text is printed from one place. Words
        // after the topic are ignored.
        if (rest[0] == "process") return run_process({"--help"});
        if (rest[0] == "demo") return run_demo({"--help"});
        if (rest[0] == "response") return run_response({"--help"});
        throw usage_error("help: unknown command '" + rest[0] +
                          "' (commands: process, demo, response)");
    }
    // An empty first word is not taken for an option and ends in the unknown-command error below.
    if (!command.empty() && command[0] == '-')
        throw usage_error("unknown option '" + command + "' (try 'quorl-surround --help')");
    throw usage_error("unknown command '" + command +
                      "' (commands: process, demo, response; try 'quorl-surround --help')");
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before dispatch, so the handlers are in place before a command creates its first
    // output.
    qcli::install_cleanup_handlers();
    std::vector<std::string> words(argv + 1, argv + argc);
    try {
        return dispatch(words);
    } catch (const qcli::CliError& e) {
        std::fprintf(stderr, "quorl-surround: %s\n", e.what());
        // The error carries its own exit status; the other handlers return kExitFailure.
        return e.status();
    } catch (const std::bad_alloc&) {
        // Also reached when fft() gets no plan from FFTW. This handler must stay ahead of
        // std::exception, the base class of std::bad_alloc.
        std::fprintf(stderr, "quorl-surround: out of memory\n");
        return qcli::kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorl-surround: %s\n", e.what());
        return qcli::kExitFailure;
    }
}
