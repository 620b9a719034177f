// quorl-surround response [options] and quorl-surround demo [DIR]
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio_io.h"
#include "commands.h"
#include "common.h"
#include "demo_material.h"
#include "errors.h"
#include "plot.h"
#include "response.h"
#include "stream_engine.h"
#include "temp_output.h"

namespace qcli {

namespace {

// In dBFS: -30 gives a sweep amplitude of about 1036 out of 32768.
constexpr double kDefaultLevel = -30.0;
// The averaging window as a fraction of an octave: 6 means 1/6 octave.
constexpr double kDefaultSmoothing = 6.0;
// An output peak above this, about half of full scale, makes measure() print a note.
constexpr double kLimiterNearDbfs = -6.0;

// The settings of one engine run. run_demo fills in everything but the mode once and copies the
// struct for each engine. The sample rate inside sweep is not set by the option parsing; measure()
// takes it from rate.
struct Measurement {
    int32_t mode;
    int32_t rate;
    int32_t block;
    Controls controls;
    SweepSettings sweep;
};

std::string engine_title(const Measurement& m) {
    std::string name =
        m.mode == QUORL_MODE_HEADPHONE ? "Headphone virtualizer" : "Loudspeaker widener";
    std::string title = name + " (mode " + std::to_string(m.mode) + "), " + std::to_string(m.rate) +
                        " Hz, block " + std::to_string(m.block) + "; " +
                        describe_controls(m.controls);
    if (!library_processes(m.rate, 2)) title += " (passed through: below 32000 Hz)";
    return title;
}

// The cast to int loses nothing, because parse_sweep reads the smoothing as a whole number: 6
// gives "1/6-octave smoothing", and 0 gives "no smoothing".
std::string method_subtitle(const Measurement& m) {
    char buf[256];
    std::string smooth =
        m.sweep.smoothing > 0.0
            ? "1/" + std::to_string(static_cast<int>(m.sweep.smoothing)) + "-octave smoothing"
            : "no smoothing";
    std::snprintf(
        buf, sizeof buf,
        "left input only, %g dBFS exponential sweep; linear part (harmonics excluded); %s",
        m.sweep.level_dbfs, smooth.c_str());
    return buf;
}

bool has_png_extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot ahead of the last slash belongs to a directory name, so "plots.png/out" has no
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes of a non-ASCII name can be where char is signed.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "png";
}

// Runs the sweep through an engine with these settings and returns its response. A peak near the
// limiter only causes a note; the result is still returned.
Response measure(const Measurement& m, bool quiet) {
    SweepSettings s = m.sweep;
    // The sweep must be generated at the rate the engine is built for, or the frequencies of the
    // result would be wrong.
    s.sample_rate = m.rate;
    Response r = measure_response(
        [&](const std::vector<int16_t>& in) {
            // A new engine for each sweep, so that no state from earlier audio gets into the
            // measurement.
            StreamEngine e(m.rate, 2, m.block, m.mode, m.controls);
            return e.process_all(in);
        },
        s);
    if (r.output_peak_dbfs > kLimiterNearDbfs) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "%s engine: output peak %.1f dBFS during the sweep, near the output limiter; "
                      "a lower --level measures the small-signal response",
                      m.mode == QUORL_MODE_HEADPHONE ? "headphone" : "speaker", r.output_peak_dbfs);
        note(quiet, buf);
    }
    return r;
}

SweepSettings parse_sweep(const ParsedArgs& a) {
    SweepSettings s;
    s.level_dbfs = kDefaultLevel;
    s.smoothing = kDefaultSmoothing;
    // At these limits the sweep amplitude runs from about 33 to about 16423 out of 32768.
    if (auto v = a.value("level")) s.level_dbfs = parse_number("level", *v, -60.0, -6.0);
    // 0 turns the averaging off; magnitudes are then interpolated between neighbouring bins.
    if (auto v = a.value("smooth")) s.smoothing = parse_integer("smooth", *v, 0, 48);
    return s;
}

// The options that response and demo share. run_response adds its mode and output files; demo has
// no mode option because it runs both engines.
std::vector<OptionDef> measure_options() {
    std::vector<OptionDef> defs = control_options();
    defs.push_back({"rate", 0, true});
    defs.push_back({"level", 0, true});
    defs.push_back({"smooth", 0, true});
    return defs;
}

}  // namespace

// Checks the options and output names first, then measures, and puts the results in place last, so
// that a usage mistake is reported before the sweep is run.
int run_response(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(kResponseHelp, stdout);
        return kExitOk;
    }
    std::vector<OptionDef> defs = measure_options();
    defs.push_back({"mode", 'm', true});
    defs.push_back({"output", 'o', true});
    defs.push_back({"png", 0, true});
    const ParsedArgs a = parse_args(args, defs, "response");
    if (!a.operands.empty())
        throw usage_error(
            "response: unexpected argument '" + a.operands[0] +
            "' (usage: quorl-surround response [options]; -o FILE names the CSV file)");
    Measurement m;
    m.mode = a.value("mode") ? parse_mode(*a.value("mode")) : QUORL_MODE_HEADPHONE;
    m.rate = parse_rate(a);
    m.block = parse_block(a);
    m.controls = parse_controls(a);
    m.sweep = parse_sweep(a);
    const bool quiet = a.has("quiet");
    // "-" stands for standard output, so leaving --output out and giving "-o -" do the same.
    const std::string csv_path = a.value("output").value_or("-");
    const std::optional<std::string> png_path = a.value("png");
    if (csv_path.empty()) throw usage_error("response: --output needs a file name");
    if (png_path && png_path->empty()) throw usage_error("response: --png needs a file name");
    if (png_path && *png_path == "-")
        throw usage_error("response: --png needs a file name, not '-'");
    // gnuplot writes PNG whatever the name says; a name that promises
    // another format is refused rather than filled with PNG data.
    if (png_path && !has_png_extension(*png_path))
        throw usage_error("response: --png writes a PNG image: name it .png, not '" + *png_path +
                          "'");
    // Checked ahead of the measurement, so a refused path costs no sweep.
    if (csv_path != "-") check_replaceable(csv_path);
    if (png_path) check_replaceable(*png_path);

    // A pass-through is no error: the note explains the result and the measurement goes on.
    const std::string reason = pass_through_reason(m.rate, 2);
    if (!reason.empty()) note(quiet, reason + ": the response is that of a pass-through");

    const Response r = measure(m, quiet);
    const std::string csv = response_csv(r);
    // The CSV is kept only when the plot was drawn too: a failed run leaves
    // no output behind.
    std::unique_ptr<TempOutput> csv_file;
    if (csv_path != "-") {
        csv_file = std::make_unique<TempOutput>(csv_path);
        fill_text(*csv_file, csv);
    }
    // This puts the PNG in place itself and throws when gnuplot fails, in which case neither the
    // commit nor the print below is reached.
    if (png_path) write_response_png(r, engine_title(m), method_subtitle(m), *png_path);
    // On standard output the CSV also waits for the plot. fwrite may only fill the buffer, so the
    // fflush is what brings out an error such as a full disk while it can still change the exit
    // status.
    if (csv_file) {
        csv_file->commit();
    } else if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() ||
               std::fflush(stdout) != 0) {
        throw output_error(std::string("cannot write the CSV to standard output: ") +
                           std::strerror(errno));
    }
    return kExitOk;
}

// Writes five files into one directory: the input material, then for each of the two engines the
// processed audio and a plot of its response.
int run_demo(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(kDemoHelp, stdout);
        return kExitOk;
    }
    const ParsedArgs a = parse_args(args, measure_options(), "demo");
    if (a.operands.size() > 1)
        throw usage_error("demo: unexpected argument '" + a.operands[1] +
                          "' (usage: quorl-surround demo [DIR] [options])");
    // Only the default applies without an operand; a DIR given as an empty string does not get
    // past the directory checks below.
    const std::string dir = a.operands.empty() ? "demo-out" : a.operands[0];
    Measurement base;
    base.rate = parse_rate(a);
    base.block = parse_block(a);
    base.controls = parse_controls(a);
    base.sweep = parse_sweep(a);
    const bool quiet = a.has("quiet");

    std::error_code ec;
    // With the error code argument a failure is reported through ec instead of a filesystem
    // exception, so the message can name the directory. A directory that already exists is no
    // error.
    std::filesystem::create_directories(dir, ec);
    if (ec) throw output_error("demo: cannot create directory '" + dir + "': " + ec.message());
    if (!std::filesystem::is_directory(dir, ec))
        throw usage_error("demo: '" + dir + "' is not a directory");
    const std::string reason = pass_through_reason(base.rate, 2);
    if (!reason.empty()) note(quiet, reason + ": the outputs equal the input");

    std::vector<std::pair<std::string, std::string>> written;
    // dir is not empty here, so back() has a character to read. "out" becomes "out/", and "out/"
    // stays as it is.
    const std::string prefix = dir + (dir.back() == '/' ? "" : "/");
    // Generated once at the chosen rate, so both engines process the same samples and their
    // outputs can be compared.
    const std::vector<int16_t> material = demo_material(base.rate);
    const std::string input_path = prefix + "demo-input.wav";
    write_wav(input_path, material, base.rate, 2);
    char what[160];
    std::snprintf(what, sizeof what,
                  "built-in material: drums and bass left, voice right; %.1f s, %d Hz stereo",
                  kDemoSeconds, base.rate);
    written.push_back({input_path, what});

    for (const int32_t mode : {QUORL_MODE_HEADPHONE, QUORL_MODE_SPEAKER}) {
        const std::string name = mode == QUORL_MODE_HEADPHONE ? "headphone" : "speaker";
        // The copy keeps rate, block, controls and sweep equal for both engines; only the mode
        // differs.
        Measurement m = base;
        m.mode = mode;
        StreamEngine engine(m.rate, 2, m.block, m.mode, m.controls);
        const std::string wav = prefix + "demo-" + name + ".wav";
        write_wav(wav, engine.process_all(material), m.rate, 2);
        written.push_back({wav, "the material through the " + name + " engine (mode " +
                                    std::to_string(mode) + "), block " + std::to_string(m.block) +
                                    "; " + describe_controls(m.controls)});
        const std::string png = prefix + "response-" + name + ".png";
        // measure() builds its own engine, so the material processed above does not affect the
        // response.
        write_response_png(measure(m, quiet), engine_title(m), method_subtitle(m), png);
        char range[96];
        // At 48000 Hz the upper end is 20 kHz; at 32000 Hz it is 0.45 times the rate, 14.4 kHz.
        std::snprintf(range, sizeof range,
                      "its response: direct (L->L) and cross (L->R) magnitude, 20 Hz-%g kHz",
                      highest_reported_hz(m.rate) / 1000.0);
        written.push_back({png, range});
    }
    // The list is printed after the last file is written, so a run that fails earlier prints none.
    std::printf("quorl-surround demo: wrote %zu files\n", written.size());
    int width = 0;
    // The longest path sets the column width, so the descriptions line up. printf's * takes an
    // int, hence the cast.
    for (const auto& entry : written) width = std::max(width, static_cast<int>(entry.first.size()));
    for (const auto& [path, text] : written)
        std::printf("  %-*s  %s\n", width, path.c_str(), text.c_str());
    return kExitOk;
}

}  // namespace qcli
