// quorl-surround process IN OUT [options]
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_io.h"
#include "commands.h"
#include "common.h"
#include "errors.h"
#include "progress.h"
#include "stream_engine.h"

namespace qcli {

namespace {

const char* const kUsage = "usage: quorl-surround process IN OUT [options]";

// Frames per read from IN; the streaming layer takes any count, whatever the
// internal block.
constexpr int64_t kReadFrames = 4096;

}  // namespace

int run_process(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(kProcessHelp, stdout);
        return kExitOk;
    }
    std::vector<OptionDef> defs = control_options();
    defs.push_back({"mode", 'm', true});
    defs.push_back({"force", 'f', false});
    const ParsedArgs a = parse_args(args, defs, "process");
    if (a.operands.empty())
        throw usage_error(std::string("process: missing input and output files (") + kUsage + ")");
    if (a.operands.size() == 1)
        throw usage_error(std::string("process: missing output file (") + kUsage + ")");
    if (a.operands.size() > 2)
        throw usage_error("process: unexpected argument '" + a.operands[2] + "' (" + kUsage + ")");
    const std::string& in_path = a.operands[0];
    const std::string& out_path = a.operands[1];
    const bool quiet = a.has("quiet");
    const Controls controls = parse_controls(a);
    const int32_t block = parse_block(a);
    const int32_t mode = a.value("mode") ? parse_mode(*a.value("mode")) : QUORL_MODE_HEADPHONE;

    const std::optional<Container> container = container_for(out_path);
    if (!container)
        throw usage_error("process: cannot tell the output format from '" + out_path +
                          "': name it " + supported_extensions());
    struct stat out_st;
    const bool out_exists = stat(out_path.c_str(), &out_st) == 0;
    if (out_exists && S_ISDIR(out_st.st_mode))
        throw usage_error("process: output '" + out_path + "' is a directory");
    if (out_exists && !S_ISREG(out_st.st_mode))
        throw usage_error("process: output '" + out_path + "' is not a regular file");

    AudioReader reader(in_path);
    struct stat in_st;
    if (out_exists && stat(in_path.c_str(), &in_st) == 0 && in_st.st_dev == out_st.st_dev &&
        in_st.st_ino == out_st.st_ino && !a.has("force"))
        throw usage_error("process: output '" + out_path +
                          "' is the input file; give --force to replace it");
    const int32_t rate = reader.sample_rate();
    const int32_t channels = reader.channels();
    AudioWriter::check_format(out_path, *container, rate, channels);
    check_replaceable(out_path);

    const std::string reason = pass_through_reason(rate, channels);
    if (!reason.empty()) note(quiet, "'" + in_path + "': " + reason + ": passed through unchanged");
    if (reader.converts())
        note(quiet, "'" + in_path + "' is " + reader.encoding() +
                        ": converted to 16-bit (x 32768, rounded, clipped, no dither)");

    // The streaming layer with --block as its internal block. Its latency
    // is taken out: the first output frames it owes are dropped and silence
    // at the end pushes the last input frames out, so OUT has IN's length
    // and output frame i belongs to input frame i.
    StreamEngine engine(rate, channels, block, mode, controls);
    AudioWriter writer(out_path, *container, rate, channels);
    Progress progress("processing", reader.frames(), rate, !quiet);
    std::vector<int16_t> in(static_cast<std::size_t>(kReadFrames) *
                            static_cast<std::size_t>(channels));
    std::vector<int16_t> out;
    const auto write_ready = [&]() {
        writer.write(out.data(), static_cast<int64_t>(out.size()) / channels);
        out.clear();
    };
    int64_t done = 0;
    for (;;) {
        const int64_t frames = reader.read(in.data(), kReadFrames);
        if (frames <= 0) break;
        engine.process(in.data(), frames, out);
        write_ready();
        done += frames;
        progress.update(done);
    }
    engine.flush(out);
    write_ready();
    progress.finish();
    // A file cut short (a partial download, a full disk): what is there is
    // processed and written, as sox does, with a warning that --quiet keeps.
    if (done < reader.declared_frames())
        warn("'" + in_path + "' is truncated: read " + std::to_string(done) + " frames of the " +
             std::to_string(reader.declared_frames()) + " its header declares");
    if (reader.clipped() > 0)
        note(quiet, std::to_string(reader.clipped()) + " sample" +
                        (reader.clipped() == 1 ? "" : "s") + " of '" + in_path +
                        "' clipped in the conversion to 16-bit");
    writer.close();
    return kExitOk;
}

}  // namespace qcli
