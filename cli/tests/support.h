// Helpers of the command-line tests: scratch directories, running the
// built tool, audio files through libsndfile, and the library called
// directly as the reference.
#ifndef QUORL_CLI_TEST_SUPPORT_H
#define QUORL_CLI_TEST_SUPPORT_H

#include <sndfile.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace clitest {

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, sorted (no "." or "..").
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    long long file_size_limit = -1;          // RLIMIT_FSIZE in bytes; SIGXFSZ ignored
    bool stderr_on_terminal = false;         // stderr is a pseudo-terminal
    std::string cwd;                         // working directory ("" = unchanged)
};

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    // The lines of stderr, without their newlines.
    std::vector<std::string> err_lines() const;
};

// Runs the built quorl-surround with `args`.
RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options = {});

struct Audio {
    SF_INFO info{};
    std::vector<int16_t> samples;  // interleaved, read with sf_read_short
};

// Writes 16-bit samples in `format` (e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_16).
void write_audio(const std::string& path, int format, int rate, int channels,
                 const std::vector<int16_t>& samples);
// Writes floating-point samples (full scale 1.0) in a float or PCM format.
void write_audio_double(const std::string& path, int format, int rate, int channels,
                        const std::vector<double>& samples);
// Writes 32-bit integers (full scale 2^31), as libsndfile's sf_write_int.
void write_audio_int(const std::string& path, int format, int rate, int channels,
                     const std::vector<int32_t>& samples);
Audio read_audio(const std::string& path);

// Deterministic stereo material with mid, side and bass content.
std::vector<int16_t> music(std::size_t frames, int channels, uint32_t seed, int amplitude = 9000);

struct Controls {
    std::optional<double> space, bass, definition;
};

// The library itself: process_init, the setters that are given, then
// surround_pro_in_out over consecutive blocks of `block` frames (the last
// one short), process_exit.
std::vector<int16_t> library_output(const std::vector<int16_t>& in, int rate, int channels,
                                    int block, int mode, const Controls& controls);

// What 'process' writes through the streaming layer with internal block
// `block`, from the library called directly: the input padded with silence
// to whole blocks, run through library_output on those blocks, cut back to
// the input's length.
std::vector<int16_t> library_output_whole_blocks(const std::vector<int16_t>& in, int rate,
                                                 int channels, int block, int mode,
                                                 const Controls& controls);

// Names of the entries of a directory, sorted.
std::vector<std::string> list_dir(const std::string& path);

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
bool exists(const std::string& path);

}  // namespace clitest

#endif
