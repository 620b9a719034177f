/*
 * Runs the built tool as a child process and gives tests the means to judge the result: its exit,
 * its output text, audio files read back, and reference samples computed by calling the library in
 * this process. Scratch directories hold the files, including the captured output of run_tool(),
 * and delete themselves. Typical input comes from music(), is written with one of the audio
 * writers, and goes through library_output() for comparison. Setup failures mostly throw
 * std::runtime_error, while the small file helpers report nothing.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "quorl_surround.h"

namespace clitest {

namespace {

// Empties the directory depth first, because rmdir() only removes an empty one. Errors are
// ignored, so what cannot be deleted stays behind.
void remove_tree(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = path + "/" + name;
            struct stat st;
            // lstat() keeps a symlink to a directory from being entered: the link is unlinked and
            // its target left alone.
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(full);
            else
                unlink(full.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

// The caller owns the returned handle and must pass it to sf_close(), which also completes the
// file's header.
SNDFILE* open_for_write(const std::string& path, int format, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle to ask, sf_strerror(nullptr) describes the failed open.
    if (!f)
        throw std::runtime_error("cannot write test file " + path + ": " + sf_strerror(nullptr));
    return f;
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() overwrites the X's in place, so it gets a
    // writable, NUL-terminated copy.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cli-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

std::vector<std::string> ScratchDir::entries() const { return list_dir(path_); }

// A directory that cannot be opened gives an empty list. Sorting makes the result independent of
// the order readdir() happens to use.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A last line without a newline still counts, and empty stderr gives no lines.
std::vector<std::string> RunResult::err_lines() const {
    std::vector<std::string> lines;
    std::istringstream s(err);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

// Standard output goes to a file in a private scratch directory, as does stderr unless a terminal
// is asked for, so the child cannot block on a full pipe. Status 127 can mean that the child's
// setup or execv() failed.
RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options) {
    ScratchDir io;
    const std::string out_path = io / "stdout", err_path = io / "stderr";
    int master = -1, slave = -1;
    if (options.stderr_on_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // From here to execv() this is the child. It leaves through _exit(), never by return or
        // exception, so the parent's scratch directory is not deleted by a destructor run here.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = options.stderr_on_terminal
                            ? slave
                            : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (master >= 0) close(master);
        if (options.file_size_limit >= 0) {
            // An ignored signal stays ignored across execv(), so a write past the limit fails with
            // EFBIG instead of killing the tool. The limit covers the captured output files as
            // well.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl;
            rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
        // Done after the capture files are open, so a relative scratch path still resolves against
        // the original directory.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUORL_SURROUND_EXE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUORL_SURROUND_EXE, argv.data());
        _exit(127);
    }
    RunResult r;
    if (options.stderr_on_terminal) {
        // The parent's copy must go, or the terminal would never count as closed and the read loop
        // below would not end.
        close(slave);
        char buf[4096];
        // Drained before waitpid(), because a child that fills the terminal's buffer would
        // otherwise wait for a reader while the parent waits for its exit.
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                r.err.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EIO once the child has closed the terminal
        }
        close(master);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Just one of these applies: a normal exit leaves signal at 0, a death by signal leaves status
    // at -1.
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_text(out_path);
    if (!options.stderr_on_terminal) r.err = read_text(err_path);
    return r;
}

void write_audio(const std::string& path, int format, int rate, int channels,
                 const std::vector<int16_t>& samples) {
    SNDFILE* f = open_for_write(path, format, rate, channels);
    // The count is in samples over all channels, not frames, as in the other two writers.
    sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

void write_audio_double(const std::string& path, int format, int rate, int channels,
                        const std::vector<double>& samples) {
    SNDFILE* f = open_for_write(path, format, rate, channels);
    sf_write_double(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

void write_audio_int(const std::string& path, int format, int rate, int channels,
                     const std::vector<int32_t>& samples) {
    SNDFILE* f = open_for_write(path, format, rate, channels);
    sf_write_int(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

// Samples come back as 16-bit whatever the file's own format, converted by libsndfile.
Audio read_audio(const std::string& path) {
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    if (!f) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    a.samples.resize(static_cast<std::size_t>(a.info.frames * a.info.channels));
    const sf_count_t got =
        sf_read_short(f, a.samples.data(), static_cast<sf_count_t>(a.samples.size()));
    // Cut to what was really read, in case the data ends before the frame count in the header.
    a.samples.resize(static_cast<std::size_t>(got));
    sf_close(f);
    return a;
}

// A square wave plus noise. With amplitude 9000 the wave is ±3000 in channel 0 and ±1500 in
// channel 1, and the noise runs from -2250 to 2250, so channel 0 stays within ±5250.
std::vector<int16_t> music(std::size_t frames, int channels, uint32_t seed, int amplitude) {
    std::vector<int16_t> v(frames * static_cast<std::size_t>(channels));
    // Unsigned arithmetic wraps, so a seed gives the same samples on every run.
    uint32_t s = seed * 2654435761u + 1u;
    auto noise = [&] {
        s = s * 1664525u + 1013904223u;
        // Takes the upper 16 bits, since the low bits of such a generator repeat after short
        // periods.
        return static_cast<int>(s >> 16) % (amplitude / 2 + 1) - amplitude / 4;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        const int bass = ((i / 90) % 2 ? 1 : -1) * amplitude / 3;  // about 267 Hz at 48 kHz
        // Noise is drawn anew for each channel, which makes the channels differ by more than their
        // bass level.
        for (int c = 0; c < channels; ++c)
            v[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<int16_t>(bass / (c + 1) + noise());
    }
    return v;
}

std::vector<int16_t> library_output(const std::vector<int16_t>& in, int rate, int channels,
                                    int block, int mode, const Controls& controls) {
    EffectHandle* h = process_init(nullptr, rate, channels, block, mode);
    if (!h) throw std::runtime_error("process_init returned null");
    if (controls.space) set_space(h, *controls.space);
    if (controls.bass) set_bass(h, *controls.bass);
    if (controls.definition) set_defintion(h, *controls.definition);
    std::vector<int16_t> out(in.size());
    // Steps and counts are in samples: a block of 480 stereo frames is 960, so 1000 input samples
    // go in as 960 and then 40.
    const std::size_t step = static_cast<std::size_t>(block) * static_cast<std::size_t>(channels);
    for (std::size_t start = 0; start < in.size(); start += step) {
        const std::size_t count = std::min(step, in.size() - start);
        surround_pro_in_out(h, in.data() + start, out.data() + start, static_cast<int32_t>(count));
    }
    process_exit(h);
    return out;
}

std::vector<int16_t> library_output_whole_blocks(const std::vector<int16_t>& in, int rate,
                                                 int channels, int block, int mode,
                                                 const Controls& controls) {
    const std::size_t step = static_cast<std::size_t>(block) * static_cast<std::size_t>(channels);
    std::vector<int16_t> padded = in;
    // Rounds up to whole blocks: with a step of 960, 1000 samples become 1920, while 960 stay 960
    // and an empty input stays empty.
    padded.resize((in.size() + step - 1) / step * step, 0);
    std::vector<int16_t> out = library_output(padded, rate, channels, block, mode, controls);
    out.resize(in.size());
    return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use exists()
// to tell them apart.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces existing contents. Binary mode keeps the bytes as given.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Follows symlinks, so a dangling one counts as not existing.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace clitest
