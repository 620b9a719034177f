// PNG plots of a response, drawn by gnuplot from a script written to a
// temporary directory.
#ifndef QUORL_CLI_PLOT_H
#define QUORL_CLI_PLOT_H

#include <string>

#include "response.h"

namespace qcli {

// The gnuplot program: $GNUPLOT when set, otherwise "gnuplot" on PATH.
std::string gnuplot_program();

// The gnuplot script that plots `data_csv` (columns as response_csv) into
// `png_path`. Uses the cairo PNG terminal when gnuplot has it, the libgd
// one otherwise.
std::string plot_script(const Response& r, const std::string& title, const std::string& subtitle,
                        const std::string& data_csv, const std::string& png_path);

// Plots `r` into `png_path` (atomically). Throws CliError (exit 1) when
// gnuplot is missing or fails.
void write_response_png(const Response& r, const std::string& title, const std::string& subtitle,
                        const std::string& png_path);

}  // namespace qcli

#endif
