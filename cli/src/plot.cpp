/*
 * Draws a measured response as a PNG by running gnuplot as a child process. The data, the
 * generated script and gnuplot's log live in a temporary directory that is removed when the
 * drawing ends, whether it succeeds or throws. The script sends the image to a temporary output
 * path, which is committed to the requested name only after gnuplot has exited with status 0 and
 * left a non-empty file. On failure the log supplies the reason for the error message.
 */
#include "plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "errors.h"
#include "temp_output.h"

// POSIX leaves this declaration to the program. It is passed on so that gnuplot runs with the
// caller's environment.
extern char** environ;

namespace qcli {

namespace {

// A gnuplot single-quoted string: no escapes except '' for a quote.
std::string quoted(const std::string& s) {
    // "it's" becomes 'it''s'. Line breaks turn into spaces, because a raw one would end the
    // gnuplot command in the middle of the string.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "''";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out + "'";
}

// A gnuplot double-quoted string, in which "\n" starts a new line.
std::string double_quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Backslashes and quotes in the text are escaped so that they print as themselves; the
        // "\n" added below is not escaped again and stays a line break.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r') c = ' ';
        out += c;
    }
    return out + "\"";
}

// A temporary directory removed with everything in it.
class TempDir {
public:
    TempDir() {
        // An empty TMPDIR counts as unset.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorl-surround-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer. The
        // 22 in the message is the length of "/quorl-surround-XXXXXX" and must change with it.
        if (!mkdtemp(buf.data()))
            throw output_error("cannot create a temporary directory in '" +
                               pattern.substr(0, pattern.size() - 22) +
                               "': " + std::strerror(errno));
        path_ = buf.data();
    }
    // Removes just the files named through file(). rmdir fails on a directory that is not empty,
    // so a file created by another route would leave the directory behind.
    ~TempDir() {
        for (const std::string& f : files_) unlink((path_ + "/" + f).c_str());
        rmdir(path_.c_str());
    }
    // Registers the name before the file exists, so it is removed even if writing it fails
    // halfway. Unlinking a file that was never created does no harm.
    std::string file(const std::string& name) {
        files_.push_back(name);
        return path_ + "/" + name;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    // Closing flushes the buffer, so the test below also sees errors from the final write.
    f.close();
    if (!f)
        throw output_error("cannot write temporary file '" + path + "': " + std::strerror(errno));
}

// Returns the last line holding something other than spaces, tabs and carets, or an empty string
// when there is none or the file cannot be opened.
std::string first_line_of(const std::string& path) {
    std::ifstream f(path);
    std::string line, last;
    // gnuplot's messages end with the line naming the fault; keep the last
    // non-empty one.
    while (std::getline(f, line))
        if (line.find_first_not_of(" \t^") != std::string::npos) last = line;
    return last;
}

}  // namespace

std::string gnuplot_program() {
    const char* env = std::getenv("GNUPLOT");
    return env && *env ? env : "gnuplot";
}

std::string plot_script(const Response& r, const std::string& title, const std::string& subtitle,
                        const std::string& data_csv, const std::string& png_path) {
    // Start values beyond any real level: if no point lies above the floor, top stays below bottom
    // and the range falls back to 0 dB, giving an axis from -5 to 5.
    double top = -1e300, bottom = 1e300;
    for (const ResponsePoint& p : r.points) {
        for (double v : {p.direct_db, p.cross_db}) {
            if (v <= kFloorDb) continue;  // a silent path: off the plot
            top = std::max(top, v);
            bottom = std::min(bottom, v);
        }
    }
    if (top < bottom) top = bottom = 0.0;
    // Leaves at least 3 dB of margin and rounds outwards to multiples of 5: a top of 1.2 and a
    // bottom of -47 give 5 and -50. The axis spans at most 80 dB, so with the same top a bottom of
    // -100 is cut at -75.
    const double y_max = std::ceil((top + 3.0) / 5.0) * 5.0;
    const double y_min = std::max(std::floor((bottom - 3.0) / 5.0) * 5.0, y_max - 80.0);

    // noenhanced makes gnuplot draw characters such as _ and ^ in the titles literally. "skip 1"
    // passes over the CSV's header row.
    std::ostringstream s;
    s << "# Response plot written by quorl-surround.\n"
         "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
         "    set terminal pngcairo size 1100,650 noenhanced font 'Sans,11'\n"
         "} else {\n"
         "    set terminal png size 1100,650 noenhanced\n"
         "}\n"
      << "set output " << quoted(png_path) << "\n"
      << "set title " << double_quoted(title + "\n" + subtitle) << "\n"
      << "set datafile separator ','\n"
         "set logscale x 10\n"
      << "set xrange [" << r.low_hz << ":" << r.high_hz << "]\n"
      << "set yrange [" << y_min << ":" << y_max
      << "]\n"
         "set xtics ('20' 20, '50' 50, '100' 100, '200' 200, '500' 500, '1k' 1000, '2k' 2000, "
         "'5k' 5000, '10k' 10000, '20k' 20000)\n"
         "set mxtics 10\n"
         "set ytics 5\n"
         "set grid xtics mxtics ytics lc rgb '#d0d0d0'\n"
         "set xlabel 'Frequency (Hz)'\n"
         "set ylabel 'Magnitude (dB re input)'\n"
         "set key bottom left box opaque\n"
      << "plot " << quoted(data_csv)
      << " using 1:2 skip 1 with lines lw 2 lc rgb '#1f77b4' title 'direct: left in -> left out', "
         "\\\n"
      << "     " << quoted(data_csv)
      << " using 1:3 skip 1 with lines lw 2 lc rgb '#d62728' title 'cross: left in -> right out'\n";
    return s.str();
}

void write_response_png(const Response& r, const std::string& title, const std::string& subtitle,
                        const std::string& png_path) {
    TempDir dir;
    const std::string data = dir.file("response.csv");
    const std::string script = dir.file("response.gp");
    const std::string log = dir.file("gnuplot.log");
    TempOutput out(png_path, ".png");
    write_file(data, response_csv(r));
    write_file(script, plot_script(r, title, subtitle, data, out.path()));

    const std::string program = gnuplot_program();
    posix_spawn_file_actions_t actions;
    // The actions run in the child in the order added: standard output must be opened on the log
    // before standard error is duplicated from it. With /dev/null as input gnuplot cannot wait for
    // the terminal.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The array holds pointers into program and script, which must outlive the spawn call; the
    // null pointer ends the list.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                               const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno. Some systems report a
    // program that cannot be run as exit status 127 of the child, which the status check below
    // catches.
    if (rc != 0)
        throw output_error("cannot run " + program + " for '" + png_path + "': " +
                           std::strerror(rc) + " (install gnuplot, e.g. Debian's gnuplot-nox)");
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    struct stat st;
    // Exit status 0 alone does not prove that an image was written.
    const bool made = stat(out.path().c_str(), &st) == 0 && st.st_size > 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !made) {
        std::string why = first_line_of(log);
        if (why.empty())
            why =
                WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "killed";
        throw output_error(program + " failed to draw '" + png_path + "': " + why);
    }
    out.commit();
}

}  // namespace qcli
