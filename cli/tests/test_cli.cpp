// End-to-end tests of the quorl-surround tool: the built executable run on
// small files made here with libsndfile, its output compared with the
// library called directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "support.h"

using namespace clitest;

namespace {

// Tests use this value three ways: as the format passed to write_audio, as the switch between
// 16-bit and other inputs, and as the exact format expected back from read_audio.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Every error a user can cause on the command line or with a bad input:
// one line on stderr, "quorl-surround: " first, exit status 2, nothing on
// stdout.
void expect_usage_error(const RunResult& r, const std::string& fragment) {
    // The streamed r.err puts the tool's own message into a failure report, which is often enough
    // to see which check of the tool answered instead.
    EXPECT_EQ(r.status, 2) << r.err;
    // A fatal assertion in a helper returns from the helper only, so a wrong line count skips the
    // text checks below while the calling loop goes on to its next case.
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    // rfind with start position 0 can only match at index 0, which makes it a prefix test. A
    // message that merely contains the tool's name further on fails.
    EXPECT_EQ(r.err.rfind("quorl-surround: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(fragment), std::string::npos)
        << "stderr: " << r.err << "expected: " << fragment;
    EXPECT_EQ(r.out, "");
}

// The tool's notes on stderr ("quorl-surround: note: ...").
std::vector<std::string> notes(const RunResult& r) {
    // Warnings and progress output are left out, because only the longer "note: " prefix counts.
    // Tests that want no other output at all compare r.err or err_lines() as well.
    std::vector<std::string> n;
    for (const std::string& line : r.err_lines())
        if (line.rfind("quorl-surround: note: ", 0) == 0) n.push_back(line);
    return n;
}

// The tool's naming scheme is not spelled out here: a leading dot alone marks a temporary. That
// works as long as no test creates a dot file of its own in the scratch directory, and it must be
// kept in mind when adding fixtures.
bool has_hidden_temporaries(const ScratchDir& d) {
    for (const std::string& e : d.entries())
        if (!e.empty() && e[0] == '.') return true;
    return false;
}

}  // namespace

// ------------------------------------------------------------------ help

TEST(Help, EveryCommandDocumentsItsOptions) {
    // Each row needs at least one argument, since args[0] labels the failure messages below. The
    // mentions are plain substrings of stdout, so rewording the help text means changing them here
    // too.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    };
    // The row with both --help and --bogus fixes a precedence: help asked for anywhere wins over a
    // later unknown option, and over the output file that is not given.
    const std::vector<Case> cases = {
        {{"--help"},
         {"Usage: quorl-surround COMMAND", "process", "demo", "response", "Exit status"}},
        {{"-h"}, {"Usage: quorl-surround COMMAND"}},
        {{"help"}, {"Usage: quorl-surround COMMAND"}},
        {{"process", "--help"},
         {"Usage: quorl-surround process IN OUT", "--mode", "--space", "--bass", "--definition",
          "--block", "default 480", "Android", "--force", "--quiet", "overwritten", "Exit status"}},
        {{"help", "process"}, {"Usage: quorl-surround process IN OUT"}},
        {{"process", "in.wav", "--help", "--bogus"}, {"Usage: quorl-surround process"}},
        {{"demo", "--help"},
         {"Usage: quorl-surround demo [DIR]", "demo-out", "--rate", "response-speaker.png"}},
        {{"response", "--help"},
         {"Usage: quorl-surround response", "frequency_hz,direct_db,cross_db", "What is measured",
          "--png", "--level", "--smooth", "nonlinear"}},
    };
    for (const Case& c : cases) {
        const RunResult r = run_tool(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        // Help that was asked for is normal output: it goes to stdout with status 0, whereas the
        // missing-command error in the next group goes to stderr with status 2.
        EXPECT_EQ(r.err, "");
        for (const std::string& m : c.mentions)
            EXPECT_NE(r.out.find(m), std::string::npos) << c.args[0] << ": " << m;
    }
}

// The version is written out here, so raising it means editing this string. The prefix ends in a
// space, so more text has to follow the number on that same line.
TEST(Help, VersionIsOneLine) {
    const RunResult r = run_tool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("quorl-surround 0.1.0 ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

// ---------------------------------------------------------------- errors

TEST(Errors, BadCommandLinesAndInputsExitTwoWithOneLine) {
    ScratchDir d;
    const std::string in = d / "in.wav";
    // The same music(480, 2, 1) call is made again after the loop to prove the file unchanged, so
    // these arguments have to stay in step with that check, and music has to return the same
    // samples for the same arguments.
    write_audio(in, kWav16, 48000, 2, music(480, 2, 1));
    write_text(d / "notes.txt", "not audio\n");
    mkdir((d / "sub").c_str(), 0755);
    mkdir((d / "sub.wav").c_str(), 0755);  // a directory named like a WAV file
    // WAV can hold nine channels but FLAC stops at eight, so this file can be read and still has
    // no valid .flac output.
    write_audio(d / "nine.wav", kWav16, 48000, 9, music(100, 9, 2));
    const std::string out = d / "out.wav";
    struct Case {
        std::vector<std::string> args;
        std::string fragment;
    };
    // Range rows sit just outside the limits: 15 and 8193 for a block range of 16 to 8192. "nan"
    // is there because common number parsers accept it, and 99999999999 because it does not fit a
    // 32-bit int. In the expected texts d / "name" binds tighter than +, so the path is built
    // before it is joined to the quotes.
    const std::vector<Case> cases = {
        {{}, "missing command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"help", "nope"}, "unknown command 'nope'"},
        {{"process"}, "missing input and output files"},
        {{"process", in}, "missing output file"},
        {{"process", in, out, "extra.wav"}, "unexpected argument 'extra.wav'"},
        {{"process", in, out, "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"process", in, out, "-x"}, "unknown option '-x'"},
        {{"process", in, out, "--quiet=yes"}, "takes no value"},
        {{"process", in, out, "--space"}, "option '--space' needs a value"},
        {{"process", in, out, "--space", "1.5"}, "--space must be from 0 to 1, not 1.5"},
        {{"process", in, out, "--bass=-0.1"}, "--bass must be from 0 to 1"},
        {{"process", in, out, "--definition", "loud"},
         "--definition needs a number from 0 to 1, not 'loud'"},
        {{"process", in, out, "--space", "nan"}, "--space needs a number"},
        {{"process", in, out, "--block", "15"}, "--block must be from 16 to 8192"},
        {{"process", in, out, "--block", "8193"}, "--block must be from 16 to 8192"},
        {{"response", "--block", "0"}, "--block must be from 16 to 8192"},
        {{"process", in, out, "--block", "4.5"}, "--block needs a whole number"},
        {{"process", in, out, "--mode", "loud"},
         "--mode needs 'headphone', 'speaker' or a mode number"},
        {{"process", in, out, "--mode", "99999999999"}, "--mode needs"},
        {{"process", d / "missing.wav", out},
         "cannot open '" + d / "missing.wav" + "': No such file or directory"},
        {{"process", d / "sub", out}, "Is a directory"},
        {{"process", d / "notes.txt", out}, "cannot read '" + d / "notes.txt" + "' as audio"},
        {{"process", in, d / "out.aiff"}, "cannot tell the output format from"},
        {{"process", in, d / "out"}, "name it .wav, .flac"},
        {{"process", in, d / "sub"}, "cannot tell the output format"},
        {{"process", in, d / "sub.wav"}, "output '" + d / "sub.wav" + "' is a directory"},
        {{"process", in, in}, "is the input file; give --force"},
        {{"response", "-o", "/dev/null"}, "output '/dev/null' is not a regular file"},
        {{"process", d / "nine.wav", d / "nine.flac"}, "cannot write 48000 Hz 9 channels as FLAC"},
        {{"response", "extra"}, "unexpected argument 'extra'"},
        {{"response", "--rate", "4000"}, "--rate must be from 8000 to 384000"},
        {{"response", "--level", "0"}, "--level must be from -60 to -6"},
        {{"response", "--smooth", "100"}, "--smooth must be from 0 to 48"},
        {{"response", "--png", "-"}, "--png needs a file name"},
        {{"response", "--png", d / "r.jpg"}, "--png writes a PNG image: name it .png, not '"},
        {{"response", "--png", d / "plot"}, "--png writes a PNG image: name it .png"},
        {{"response", "-o", d / "sub"}, "is a directory"},
        {{"response", "--space", "2"}, "--space must be from 0 to 1"},
        {{"demo", d / "a", d / "b"}, "unexpected argument"},
        {{"demo", d / "a", "--bass", "7"}, "--bass must be from 0 to 1"},
    };
    // Taken after all fixtures exist and before the first run. Each case must leave exactly this
    // list of names, which catches a created output as well as a leftover temporary; the contents
    // of in.wav are checked separately at the end.
    const std::vector<std::string> before = d.entries();
    for (const Case& c : cases) {
        // The first case has no arguments, so args[0] and back() are read only once args is known
        // not to be empty.
        SCOPED_TRACE(c.args.empty() ? "(none)"
                                    : c.args[0] + " " + (c.args.size() > 1 ? c.args.back() : ""));
        expect_usage_error(run_tool(c.args), c.fragment);
        EXPECT_EQ(d.entries(), before) << "a failed run left something behind";
    }
    // This matters most for the case that names the input as its own output: being refused is not
    // enough, the samples must also be intact.
    EXPECT_EQ(read_audio(in).samples, music(480, 2, 1)) << "the input was touched";
}

// Status 1 is for runs that were asked for correctly and then could not produce their output,
// while the cases above with status 2 are requests the tool turns down. Moving a failure from one
// group to the other changes what scripts see.
TEST(Errors, WriteFailuresExitOneAndLeaveNothing) {
    ScratchDir d;
    const std::string in = d / "in.wav";
    // 48000 frames of 2 channels at 2 bytes are 192000 bytes, far above the 50000-byte limit set
    // below, so the WAV run is stopped well after it has begun writing. The FLAC row needs its
    // compressed form to pass the limit too, so shortening this material could make that row
    // succeed.
    const std::vector<int16_t> material = music(48000, 2, 3);  // 1 s, 192 kB of samples
    write_audio(in, kWav16, 48000, 2, material);
    // An older output that must survive a failed run.
    const std::string out = d / "out.wav";
    // Ten frames against the 48000 of a new output: any replacement or partial overwrite shows in
    // the comparison after the loop.
    write_audio(out, kWav16, 48000, 2, music(10, 2, 4));
    // Read-only outputs, which must be refused rather than replaced.
    write_audio(d / "ro.wav", kWav16, 48000, 2, music(10, 2, 4));
    write_text(d / "ro.csv", "read-only\n");
    // Renaming a new file over an old name needs write permission on the directory, not on the old
    // file. Mode 0444 alone would therefore not stop a replacement, and the tool has to look at
    // the mode itself.
    ASSERT_EQ(chmod((d / "ro.wav").c_str(), 0444), 0);
    ASSERT_EQ(chmod((d / "ro.csv").c_str(), 0444), 0);
    // The target is relative, so it is resolved from the directory that holds the link. The tool
    // has to judge the file behind the link, not the link.
    ASSERT_EQ(symlink("ro.wav", (d / "link-to-ro.wav").c_str()), 0);

    struct Case {
        std::string name;
        std::vector<std::string> args;
        RunOptions options;
        std::string fragment;
    };
    RunOptions small_disk;
    small_disk.file_size_limit = 50000;  // the write fails part-way through
    RunOptions no_gnuplot;
    // The path lies inside the fresh scratch directory, so it cannot exist even on a machine with
    // gnuplot installed.
    no_gnuplot.env["GNUPLOT"] = d / "no-such-gnuplot";
    RunOptions failing_gnuplot;
    // The standard command false starts normally and exits with a failure status, which separates
    // "ran and failed" from "could not be started" in the row above.
    failing_gnuplot.env["GNUPLOT"] = "false";
    // All rows share one scratch directory, so the checks in the loop see the leftovers of earlier
    // rows too. The two plot rows use different names, r and r2, so that a file left behind can be
    // traced to its row.
    const std::vector<Case> cases = {
        {"file too large", {"process", in, out}, small_disk, "cannot write '" + out + "'"},
        {"flac too large", {"process", in, d / "out.flac"}, small_disk, "cannot write"},
        {"no such directory",
         {"process", in, d / "nowhere/out.wav"},
         {},
         "cannot create '" + d / "nowhere/out.wav" + "'"},
        {"csv in no directory", {"response", "-o", d / "nowhere/r.csv"}, {}, "cannot create"},
        {"gnuplot missing",
         {"response", "-o", d / "r.csv", "--png", d / "r.png"},
         no_gnuplot,
         "install gnuplot"},
        {"gnuplot fails",
         {"response", "-o", d / "r2.csv", "--png", d / "r2.png"},
         failing_gnuplot,
         "failed to draw"},
        {"read-only output",
         {"process", in, d / "ro.wav"},
         {},
         "cannot write '" + d / "ro.wav" + "': it is read-only"},
        {"symlink to a read-only output",
         {"process", in, d / "link-to-ro.wav"},
         {},
         "it is read-only"},
        {"read-only CSV", {"response", "-o", d / "ro.csv"}, {}, "it is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_tool(c.args, c.options);
        EXPECT_EQ(r.status, 1) << r.err;
        // Here the assertion is in the test body, so a wrong line count ends the whole test and
        // the remaining rows do not run.
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("quorl-surround: ", 0), 0u);
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
        EXPECT_FALSE(has_hidden_temporaries(d)) << "temporary file left behind";
        EXPECT_FALSE(exists(d / "out.flac"));
        EXPECT_FALSE(exists(d / "r.png"));
        EXPECT_FALSE(exists(d / "r2.png"));
        // The CSV is wanted only together with its plot: when drawing fails, both files must be
        // absent, although the measurement itself could have been written.
        EXPECT_FALSE(exists(d / "r.csv")) << "the CSV of a failed plot was left behind";
        EXPECT_FALSE(exists(d / "r2.csv")) << "the CSV of a failed plot was left behind";
    }
    // Covers the "file too large" row, where writing had already begun: the old ten frames must
    // still be readable, so a partial result may not reach the final name.
    EXPECT_EQ(read_audio(out).samples, music(10, 2, 4)) << "the older output was damaged";
    EXPECT_EQ(read_audio(d / "ro.wav").samples, music(10, 2, 4)) << "a read-only output changed";
    EXPECT_EQ(read_text(d / "ro.csv"), "read-only\n") << "a read-only output changed";
}

TEST(Errors, InterruptedRunRemovesItsTemporaryFile) {
    ScratchDir d;
    // The input is a FIFO: the tool blocks reading it half-way, with its
    // temporary output already open; then it is terminated.
    const std::string fifo = d / "in.wav";
    // Made before either fork, so that both children find the name whichever of them runs first.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = d / "out.wav";
    // The writer has to be a process of its own: opening a FIFO for writing blocks until somebody
    // opens it for reading, and that is the tool started further down.
    const pid_t writer = fork();
    if (writer == 0) {
        // A WAV header claiming 10 s, then 0.1 s of samples, then the FIFO
        // held open without more data until the parent kills this writer.
        ScratchDir tmp;
        write_audio(tmp / "h.wav", kWav16, 48000, 2, music(480000, 2, 5));
        const std::string bytes = read_text(tmp / "h.wav");
        const int fd = open(fifo.c_str(), O_WRONLY);
        // 44 bytes of header and 19200 of samples. At 4 bytes a frame that is 4800 frames, 0.1 s
        // at 48 kHz or ten blocks of the default 480, so the tool has data to start on and then
        // waits for the rest.
        if (write(fd, bytes.data(), 44 + 19200) < 0) _exit(1);
        // Keeps the descriptor open. If the writer exited, the tool would see the end of the file
        // instead of blocking and could finish before the signal arrives.
        pause();
        // _exit rather than exit or return, so that the child does not run the exit handlers or
        // the rest of the tests it inherited from the parent.
        _exit(0);
    }
    RunResult result;
    const pid_t tool = fork();
    if (tool == 0) {
        // Started by hand rather than through run_tool, because the test needs the process id to
        // signal it in mid-run. The cast gives the variable argument list a null of pointer type,
        // which a bare 0 or NULL need not be.
        execl(QUORL_SURROUND_EXE, QUORL_SURROUND_EXE, "process", fifo.c_str(), out.c_str(),
              "--quiet", static_cast<char*>(nullptr));
        // Reached only if the executable could not be started; the check of the exit status below
        // then fails, since this is an exit and not a signal.
        _exit(127);
    }
    // Wait (bounded) for the temporary output to appear.
    bool seen = false;
    // 500 tries of 10 ms each, about 5 s at most. Waiting for the file rather than for a fixed
    // time makes sure that there is something to clean up when the signal comes.
    for (int i = 0; i < 500 && !seen; ++i) {
        seen = has_hidden_temporaries(d);
        if (!seen) usleep(10000);
    }
    // Not fatal on purpose: leaving the test here would skip the kills and waits below and leave
    // both children running.
    EXPECT_TRUE(seen) << "no temporary output appeared";
    // The tool goes first, while the writer still holds the FIFO open. In the other order the tool
    // could see the end of its input and complete normally.
    kill(tool, SIGTERM);
    int status = 0;
    waitpid(tool, &status, 0);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    // The process must be reported as killed by SIGTERM. Cleaning up in a handler and then calling
    // exit would not pass, because the parent would see an ordinary exit status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(has_hidden_temporaries(d));
    EXPECT_FALSE(exists(out));
}

// ------------------------------------------------------------ processing

TEST(Process, OutputIsTheLibrarysOutputOnTheSameBlocksAndControls) {
    // options is what the tool is given; mode, block and controls are what the library is given
    // directly, so each row states the same setting twice. The controls are in the order space,
    // bass, definition, and an empty optional stands for a control that was not named on the
    // command line.
    struct Case {
        std::string name;
        std::vector<std::string> options;
        int mode;
        int block;
        Controls controls;
        std::size_t frames;
        std::string extension;
    };
    // The frame counts choose how the last block falls: 24000 is exactly 50 blocks of 480; 24001
    // is 72 blocks of 333 and 25 frames over; 5000 is 78 blocks of 64 and 8 over; 3000, 1000 and 1
    // do not fill even one block. The rows also spell options as "--bass=0.3", "--space 0.8" and
    // "-m 7".
    const std::vector<Case> cases = {
        {"defaults", {}, 1, 480, {}, 24000, ".wav"},
        {"speaker with every control",
         {"--mode", "speaker", "--space", "0.8", "--bass=0.3", "--definition", "1"},
         0,
         480,
         {0.8, 0.3, 1.0},
         24000,
         ".wav"},
        {"headphone controls at zero",
         {"--space", "0", "--bass", "0", "--definition", "0"},
         1,
         480,
         {0.0, 0.0, 0.0},
         24000,
         ".wav"},
        {"one control only",
         {"--definition", "0.25"},
         1,
         480,
         {std::nullopt, std::nullopt, 0.25},
         24000,
         ".wav"},
        {"mode number, odd block, short last block",
         {"-m", "7", "--block", "333"},
         7,
         333,
         {},
         24001,
         ".flac"},
        {"mode 1 by number, uppercase extension",
         {"--mode", "1", "--block=64", "--space", "0.5"},
         1,
         64,
         {0.5, std::nullopt, std::nullopt},
         5000,
         ".WAV"},
        {"block longer than the file",
         {"--block", "8192", "--mode", "0"},
         0,
         8192,
         {},
         3000,
         ".wav"},
        {"smallest block", {"--block", "16", "--mode", "speaker"}, 0, 16, {}, 2000, ".wav"},
        {"file shorter than one block", {"--block", "4096"}, 1, 4096, {}, 1000, ".wav"},
        {"file of one frame", {"--block", "256"}, 1, 256, {}, 1, ".wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const std::vector<int16_t> material = music(c.frames, 2, 11);
        write_audio(d / "in.wav", kWav16, 48000, 2, material);
        std::vector<std::string> args = {"process", d / "in.wav", d / ("out" + c.extension)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "a 16-bit stereo 48 kHz file needs no note";
        const Audio out = read_audio(d / ("out" + c.extension));
        EXPECT_EQ(out.info.samplerate, 48000);
        EXPECT_EQ(out.info.channels, 2);
        // The output has to be as long as the input: neither filling up a short last block nor any
        // delay in the processing may change the count.
        EXPECT_EQ(out.info.frames, static_cast<sf_count_t>(c.frames));
        // Run in the test process on the samples in memory, with the row's own block size. WAV and
        // FLAC at 16 bits are both lossless, so the comparison can be exact.
        const std::vector<int16_t> expected =
            library_output_whole_blocks(material, 48000, 2, c.block, c.mode, c.controls);
        ASSERT_EQ(out.samples.size(), expected.size());
        // Compared as a plain truth value after the sizes, so a mismatch prints one message
        // instead of tens of thousands of samples.
        EXPECT_TRUE(out.samples == expected) << "output differs from the library's";
        // Without this, the case would also pass if the tool and the direct library call both
        // returned the input untouched.
        EXPECT_FALSE(out.samples == material) << "nothing was processed";
        EXPECT_FALSE(has_hidden_temporaries(d));
    }
}

TEST(Process, ContainerFollowsTheOutputExtension) {
    // MP3 where the installed libsndfile has an encoder; otherwise the
    // tool says it cannot, and which formats it writes.
    SF_INFO mp3{};
    // The check needs rate and channel count as well as the format, because libsndfile judges the
    // combination; these are the values of the input file made below.
    mp3.samplerate = 44100;
    mp3.channels = 2;
    mp3.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    // Asked of the libsndfile linked to the tests, to predict what the tool can do. Both outcomes
    // are tested: MP3 rows are added if it can write them, and the refusal at the end is checked
    // if it cannot.
    const bool mp3_written = sf_format_check(&mp3) != 0;
    struct Case {
        std::string name;
        int format;
        bool lossy;  // decoded frames may carry the codec's padding
    };
    // Not const, because the MP3 rows may be appended. The names mix upper and lower case and
    // include one with two dots, so only the last extension may count, in either case.
    std::vector<Case> cases = {
        {"out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"OUT.Wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
        {"dotted.name.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
    };
    if (mp3_written) {
        cases.push_back({"out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true});
        cases.push_back({"OUT.MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true});
    }
    ScratchDir d;
    // A FLAC input at 44.1 kHz, so that a container or rate wrongly fixed by the tool, or copied
    // from the input, shows up in the output.
    write_audio(d / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, music(4410, 2, 6));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_tool({"process", d / "in.flac", d / c.name});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio a = read_audio(d / c.name);
        EXPECT_EQ(a.info.format, c.format);
        EXPECT_EQ(a.info.samplerate, 44100);
        EXPECT_EQ(a.info.channels, 2);
        if (c.lossy) {
            // A lossy codec may add frames but not lose any. The upper bound of 4410 + 4096 = 8506
            // frames still catches an output that is written twice over with its padding.
            EXPECT_GE(a.info.frames, 4410);
            EXPECT_LE(a.info.frames, 4410 + 4096);
        } else {
            EXPECT_EQ(a.info.frames, 4410);
        }
    }
    if (!mp3_written) {
        const RunResult r = run_tool({"process", d / "in.flac", d / "out.mp3"});
        // A format that cannot be written counts as a usage error with status 2, even though the
        // command line is well formed.
        expect_usage_error(r, "cannot write MP3 ('" + d / "out.mp3" + "'): ");
        EXPECT_NE(r.err.find("it writes .wav, .flac or .ogg"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(d / "out.mp3"));
    }
}

TEST(Process, ExistingOutputIsWrittenThroughItsNameAsSoxDoes) {
    // What each kind of existing OUT looks like afterwards: a symlink stays a
    // symlink and its target gets the output, hard links keep sharing one
    // file, permissions stay.
    struct Case {
        // Paths are kept as bare names and the two steps as functions of the directory, because
        // each case gets a new scratch directory that does not exist yet when the table is built.
        // An empty check means that reading the samples back is enough.
        std::string name;
        std::string out;  // the name given to the tool
        std::function<void(const ScratchDir&)> prepare;
        std::string check_path;  // where the output must be read back
        std::function<void(const ScratchDir&)> check;
    };
    // lstat looks at the name itself and does not follow a link. A missing name gives 0, so two
    // missing files would compare equal; the hard-link case reads the output through one of the
    // names before it compares them.
    auto inode = [](const std::string& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto is_symlink = [](const std::string& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    // Lambdas that use the two helpers capture them by reference, which holds because table and
    // helpers live in the same test body. An ASSERT inside such a lambda leaves only the lambda,
    // so the run that follows still takes place.
    const std::vector<Case> cases = {
        {"plain file",
         "out.wav",
         [](const ScratchDir& d) { write_text(d / "out.wav", "older"); },
         "out.wav",
         {}},
        {"symlink to a file", "link.wav",
         [](const ScratchDir& d) {
             write_text(d / "target.wav", "older");
             ASSERT_EQ(symlink("target.wav", (d / "link.wav").c_str()), 0);
         },
         "target.wav", [&](const ScratchDir& d) { EXPECT_TRUE(is_symlink(d / "link.wav")); }},
        {"symlink to a missing file", "dangling.wav",
         [](const ScratchDir& d) {
             ASSERT_EQ(symlink("made.wav", (d / "dangling.wav").c_str()), 0);
         },
         "made.wav", [&](const ScratchDir& d) { EXPECT_TRUE(is_symlink(d / "dangling.wav")); }},
        {"hard link", "out.wav",
         [](const ScratchDir& d) {
             write_text(d / "out.wav", "older");
             // Two names for one file. Renaming a new file over out.wav would leave other-name.wav
             // with the older text, so reading the result through the second name proves that the
             // shared file itself was written.
             ASSERT_EQ(link((d / "out.wav").c_str(), (d / "other-name.wav").c_str()), 0);
         },
         "other-name.wav",
         [&](const ScratchDir& d) {
             EXPECT_EQ(inode(d / "out.wav"), inode(d / "other-name.wav"));
         }},
        {"group-writable file keeps its mode", "out.wav",
         [](const ScratchDir& d) {
             write_text(d / "out.wav", "older");
             // Set with chmod, which the umask does not affect, so the later comparison with 0660
             // is exact. A new file would commonly come out with a different mode.
             ASSERT_EQ(chmod((d / "out.wav").c_str(), 0660), 0);
         },
         "out.wav",
         [](const ScratchDir& d) {
             struct stat st {};
             ASSERT_EQ(stat((d / "out.wav").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0660u);
         }},
    };
    const std::vector<int16_t> material = music(4800, 2, 8);
    // One expected result serves all rows, as they share the input. Block 480, mode 1 and no
    // controls are the tool's defaults, and the runs below give no options.
    const std::vector<int16_t> processed =
        library_output_whole_blocks(material, 48000, 2, 480, 1, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        write_audio(d / "in.wav", kWav16, 48000, 2, material);
        c.prepare(d);
        const RunResult r = run_tool({"process", d / "in.wav", d / c.out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_audio(d / c.check_path).samples, processed);
        // Calling an empty std::function throws, so rows without an extra check have to be skipped
        // here.
        if (c.check) c.check(d);
        EXPECT_FALSE(has_hidden_temporaries(d));
    }
}

TEST(Process, TruncatedInputIsProcessedAsFarAsItGoesWithAWarning) {
    // Files cut short after they were written: the frames present are
    // processed as a whole file of that length would be, and a warning on
    // stderr (kept under --quiet) gives the frames read and declared.
    struct Case {
        std::string name;
        int format;
        std::size_t frame_bytes;
        std::size_t data_bytes;   // bytes of samples left after the cut
        std::size_t frames_left;  // whole frames among them
        std::vector<std::string> options;
    };
    // 9956 bytes at 4 bytes a frame are exactly 2489 frames; 4003 bytes are 1000 frames and 3
    // bytes over, which must be dropped; 24000 bytes at 8 bytes a frame are 3000.
    const std::vector<Case> cases = {
        // A 44-byte header: the file is 10000 bytes long.
        {"16-bit cut to 10000 bytes", kWav16, 4, 10000 - 44, 2489, {}},
        {"16-bit, quiet", kWav16, 4, 10000 - 44, 2489, {"--quiet"}},
        {"16-bit cut inside a frame", kWav16, 4, 4 * 1000 + 3, 1000, {}},
        {"float cut", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8, 8 * 3000, 3000, {"-q"}},
    };
    const std::size_t declared = 24000;
    const std::vector<int16_t> material = music(declared, 2, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        if (c.format == kWav16) {
            write_audio(d / "full.wav", c.format, 48000, 2, material);
        } else {
            std::vector<double> as_float(material.size());
            // The float file carries the same sample values on a scale of 1, so the 16-bit
            // material can serve as the expected input for all rows.
            for (std::size_t i = 0; i < material.size(); ++i) as_float[i] = material[i] / 32768.0;
            write_audio_double(d / "full.wav", c.format, 48000, 2, as_float);
        }
        const std::string bytes = read_text(d / "full.wav");
        // The samples are the file's last chunk.
        ASSERT_GT(bytes.size(), declared * c.frame_bytes);
        // Measured rather than assumed, since the header length depends on the format. For the
        // 16-bit file, 96044 - 24000 * 4 = 44. The assertion before it keeps this unsigned
        // subtraction from wrapping around.
        const std::size_t header = bytes.size() - declared * c.frame_bytes;
        // The header is copied unchanged, so it still declares 24000 frames while fewer follow.
        write_text(d / "cut.wav", bytes.substr(0, header + c.data_bytes));
        std::vector<std::string> args = {"process", d / "cut.wav", d / "out.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string warning = "quorl-surround: warning: '" + d / "cut.wav" +
                                    "' is truncated: read " + std::to_string(c.frames_left) +
                                    " frames of the " + std::to_string(declared) +
                                    " its header declares";
        const std::vector<std::string> lines = r.err_lines();
        // Counts whole lines equal to the warning: it must appear exactly once and word for word,
        // while other lines on stderr would be accepted.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << r.err;
        // Two samples a frame, so the first 2 * frames_left values. The expected output comes from
        // this shorter material, which means that the missing frames must not be replaced by
        // silence.
        const std::vector<int16_t> present(material.begin(),
                                           material.begin() + 2 * static_cast<long>(c.frames_left));
        EXPECT_EQ(read_audio(d / "out.wav").samples,
                  library_output_whole_blocks(present, 48000, 2, 480, 1, {}));
    }
    // A whole file gives no warning.
    ScratchDir d;
    write_audio(d / "whole.wav", kWav16, 48000, 2, material);
    const RunResult r = run_tool({"process", d / "whole.wav", d / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(Process, ExistingOutputIsReplacedAndInputOnlyWithForce) {
    ScratchDir d;
    const std::vector<int16_t> material = music(4800, 2, 8);
    const std::vector<int16_t> processed =
        library_output_whole_blocks(material, 48000, 2, 480, 1, {});
    write_audio(d / "in.wav", kWav16, 48000, 2, material);
    write_text(d / "out.wav", "an older file");
    RunResult r = run_tool({"process", d / "in.wav", d / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio(d / "out.wav").samples, processed);

    // Without --force the same path twice is refused, and the input has to survive that refusal
    // for the forced run below to start from known samples.
    r = run_tool({"process", d / "in.wav", d / "in.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_audio(d / "in.wav").samples, material);

    // Input and output are one file here. The result equals the processing of the whole original,
    // so the tool may not overwrite samples it has yet to read.
    r = run_tool({"process", d / "in.wav", d / "in.wav", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_audio(d / "in.wav").samples, processed);
    EXPECT_FALSE(has_hidden_temporaries(d));
    struct stat st;
    ASSERT_EQ(stat((d / "out.wav").c_str(), &st), 0);
    // 0044 selects read permission for group and others, and either one is enough to pass. Under a
    // umask that removes both, such as 077, a new file would have neither.
    EXPECT_NE(st.st_mode & 0044, 0u) << "output kept the temporary file's private mode";
}

TEST(Process, StreamsTheLibraryDoesNotProcessPassThroughWithANote) {
    struct Case {
        int rate;
        int channels;
        int format;
        std::string mode;
        std::string describes;
    };
    // Each row breaks one condition for processing: the rate, or the number of channels. 31999 Hz
    // is one below 32000, a rate that the response tests run without a pass-through note, so this
    // row pins the lower edge.
    const std::vector<Case> cases = {
        {22050, 2, kWav16, "headphone", "22050 Hz stereo"},
        {48000, 1, kWav16, "headphone", "48000 Hz mono"},
        {48000, 1, kWav16, "speaker", "48000 Hz mono"},
        {31999, 2, kWav16, "speaker", "31999 Hz stereo"},
        {16000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "headphone", "16000 Hz mono"},
        {48000, 6, kWav16, "headphone", "48000 Hz 6 channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.describes + " " + c.mode);
        ScratchDir d;
        const std::string in = d / (c.format == kWav16 ? "in.wav" : "in.flac");
        const std::vector<int16_t> material = music(3000, c.channels, 9, 20000);
        write_audio(in, c.format, c.rate, c.channels, material);
        RunResult r = run_tool({"process", in, d / "out.wav", "--mode", c.mode, "--block", "100"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = read_audio(d / "out.wav");
        EXPECT_EQ(out.info.samplerate, c.rate);
        EXPECT_EQ(out.info.channels, c.channels);
        // Exact equality even though a block size was given: 3000 frames in blocks of 100 must
        // come out sample for sample, with no gain change and no rounding.
        EXPECT_TRUE(out.samples == material) << "not passed through unchanged";
        ASSERT_EQ(notes(r).size(), 1u) << r.err;
        // Together with the line above, the one note is also the only line on stderr.
        EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.describes), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("passed through unchanged"), std::string::npos) << r.err;

        // --quiet drops this note completely, unlike the truncation warning, which stays.
        r = run_tool({"process", in, d / "quiet.wav", "--quiet"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Process, NonSixteenBitInputIsConvertedWithANote) {
    // Pass-through rate, so that the output shows the conversion alone.
    struct Case {
        std::string name;
        int format;
        // Exactly one of as_double and as_int is filled in each row, and that decides which writer
        // is used below.
        std::vector<double> as_double;  // written with sf_write_double when not empty
        std::vector<int32_t> as_int;    // otherwise with sf_write_int (full scale 2^31)
        std::vector<int16_t> expected;
        std::string encoding;
        // Also decides how many notes are expected. Only samples beyond full scale count: in the
        // float row 1.5 and -2.0 make 2, while 1.0 is brought to 32767 without being counted.
        int clipped;
    };
    // One 16-bit step on the float scale, so 0.25 * lsb must round to 0 and 0.75 * lsb to 1.
    const double lsb = 1.0 / 32768.0;
    // The 24-bit row shows the rounding: 300 / 256 = 1.17 gives 1, 384 / 256 = 1.5 gives 2 and 640
    // / 256 = 2.5 also gives 2, since ties go to the even neighbour. In the 32-bit row -(5 << 15)
    // is -2.5 steps and gives -2. Negative values are built by multiplying or negating, because
    // shifting a negative number left was undefined before C++20.
    const std::vector<Case> cases = {
        {"float",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         {0.5, -0.5, 1.0, -1.0, 100 * lsb, -100 * lsb, 0.25 * lsb, 0.75 * lsb, 1.5, -2.0, 0.0,
          1e-9},
         {},
         {16384, -16384, 32767, -32768, 100, -100, 0, 1, 32767, -32768, 0, 0},
         "32-bit float",
         2},
        {"double",
         SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
         {0.25, -0.25, 12345 * lsb, -12345 * lsb},
         {},
         {8192, -8192, 12345, -12345},
         "64-bit float",
         0},
        {"24-bit",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         {},
         // 24-bit values v, shifted to full scale 2^31: v / 256 rounded
         // to nearest, ties to even.
         {8388607 << 8, -8388608 * 256, 256 << 8, 300 << 8, 384 << 8, 640 << 8, -300 * 256,
          127 << 8},
         {32767, -32768, 1, 1, 2, 2, -1, 0},
         "24-bit PCM",
         0},
        {"32-bit",
         SF_FORMAT_WAV | SF_FORMAT_PCM_32,
         {},
         {0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 1 << 16, 3 << 15, -(5 << 15), 0},
         {32767, -32768, 1, 2, -2, 0},
         "32-bit PCM",
         0},
        {"8-bit",
         SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
         {},
         {127 << 24, -128 * (1 << 24), 1 << 24, 0},
         {127 << 8, -32768, 256, 0},
         "8-bit PCM",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const std::string in = d / "in.wav";
        if (!c.as_double.empty())
            write_audio_double(in, c.format, 22050, 2, c.as_double);
        else
            write_audio_int(in, c.format, 22050, 2, c.as_int);
        const RunResult r = run_tool({"process", in, d / "out.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio out = read_audio(d / "out.wav");
        // Whatever the input encoding, a .wav output is 16-bit.
        EXPECT_EQ(out.info.format, kWav16);
        EXPECT_EQ(out.samples, c.expected);
        const std::vector<std::string> n = notes(r);
        ASSERT_EQ(n.size(), c.clipped ? 3u : 2u) << r.err;  // pass-through, conversion, [clipping]
        EXPECT_NE(r.err.find("'" + in + "' is " + c.encoding + ": converted to 16-bit"),
                  std::string::npos)
            << r.err;
        if (c.clipped) {
            EXPECT_NE(r.err.find(std::to_string(c.clipped) + " samples of '" + in + "' clipped"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.err.find("clipped in"), std::string::npos) << r.err;
        }
    }
}

TEST(Process, ConvertedInputIsProcessedAsItsSixteenBitForm) {
    ScratchDir d;
    const std::vector<int16_t> material = music(9600, 2, 12);
    std::vector<double> as_float(material.size());
    // Dividing a 16-bit value by 32768 is exact in a 32-bit float, so the conversion must return
    // the original samples, and the library's result for them can be compared exactly.
    for (std::size_t i = 0; i < material.size(); ++i) as_float[i] = material[i] / 32768.0;
    write_audio_double(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, as_float);
    const RunResult r = run_tool({"process", d / "in.wav", d / "out.flac", "--mode", "speaker"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the conversion note: 48 kHz stereo is processed, so there is no pass-through note as in
    // the test above.
    ASSERT_EQ(notes(r).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("32-bit float"), std::string::npos);
    EXPECT_EQ(read_audio(d / "out.flac").samples,
              library_output_whole_blocks(material, 48000, 2, 480, 0, {}));
}

TEST(Process, ProgressBarOnlyForLongFilesOnATerminal) {
    ScratchDir d;
    // Pass-through material (22050 Hz mono), so that length costs little.
    write_audio(d / "long.wav", kWav16, 22050, 1, music(22050 * 31, 1, 13));
    // 31 s and 29 s lie on either side of 30 s, so the length at which the bar starts to appear
    // has to fall between them. Moving it outside that span means changing both files.
    write_audio(d / "short.wav", kWav16, 22050, 1, music(22050 * 29, 1, 13));
    struct Case {
        std::string file;
        bool terminal;
        bool quiet;
        bool bar;
    };
    // The first row has all three conditions for a bar, and each later row takes away just one:
    // the terminal, the permission to print, or the length.
    const std::vector<Case> cases = {
        {"long.wav", true, false, true},
        {"long.wav", false, false, false},
        {"long.wav", true, true, false},
        {"short.wav", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.terminal ? " on a terminal" : " to a file") +
                     (c.quiet ? " quiet" : ""));
        RunOptions o;
        o.stderr_on_terminal = c.terminal;
        std::vector<std::string> args = {"process", d / c.file, d / "out.wav"};
        if (c.quiet) args.push_back("-q");
        timespec t0{}, t1{};
        // The monotonic clock is not moved by changes to the system time. The measured span
        // includes starting the process, so it can only make the limit on redraws more generous.
        clock_gettime(CLOCK_MONOTONIC, &t0);
        const RunResult r = run_tool(args, o);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("processing [") != std::string::npos, c.bar) << r.err;
        EXPECT_EQ(r.err.find("100%") != std::string::npos, c.bar) << r.err;
        // At most ten redraws a second of the run, the first and the last
        // besides (the file has far more blocks than that).
        const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                               1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
        // Each redraw begins with a carriage return, so counting that prefix counts the redraws.
        // The search resumes one character after the last match, which moves it on each time.
        std::size_t redraws = 0;
        for (std::size_t at = r.err.find("\rquorl-surround: processing ["); at != std::string::npos;
             at = r.err.find("\rquorl-surround: processing [", at + 1))
            ++redraws;
        // A run of 0.5 s may show 2 + 5 = 7 redraws. Scaling with the measured time keeps the
        // limit fair on slow machines.
        EXPECT_LE(static_cast<double>(redraws), 2.0 + 10.0 * seconds) << seconds << " s";
        if (!c.quiet) {
            EXPECT_NE(r.err.find("passed through unchanged"), std::string::npos);
        }
    }
}

// --------------------------------------------------- response and demo

namespace {

struct CsvRow {
    double f, direct, cross;
};

// The first line is always taken as the header, and a null pointer means that the caller does not
// want it. Numbers are read by stream extraction, which stops at the comma, so each separator
// lands in its own char and can be checked.
std::vector<CsvRow> parse_csv(const std::string& text, std::string* header) {
    std::istringstream s(text);
    std::string line;
    std::getline(s, line);
    if (header) *header = line;
    std::vector<CsvRow> rows;
    while (std::getline(s, line)) {
        CsvRow r{};
        char c1 = 0, c2 = 0;
        std::istringstream ls(line);
        ls >> r.f >> c1 >> r.direct >> c2 >> r.cross;
        // A bad row is reported but still added, so the caller's row counts and indexes keep
        // matching the lines of the text.
        if (!ls || c1 != ',' || c2 != ',') ADD_FAILURE() << "bad CSV row: " << line;
        rows.push_back(r);
    }
    return rows;
}

// The magnitude in dB at `f` of an impulse response, by direct evaluation
// of its transform.
double dtft_db(const std::vector<double>& h, double f, double rate) {
    // Adds up h[n] times a unit vector turning at f, with rate giving the time between samples. An
    // impulse response of a single 1 yields 0 dB at every frequency. Each call walks the whole of
    // h, so the cost is rows times length.
    double re = 0, im = 0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        const double w = -2.0 * M_PI * f * static_cast<double>(n) / rate;
        re += h[n] * std::cos(w);
        im += h[n] * std::sin(w);
    }
    // 10 * log10 of the squared magnitude equals 20 * log10 of the magnitude and saves a square
    // root. A sum of exactly zero would give minus infinity.
    return 10.0 * std::log10(re * re + im * im);
}

}  // namespace

TEST(Response, CsvColumnsAndFrequencyAxis) {
    struct Case {
        std::vector<std::string> options;
        double top_hz;
    };
    // The top of the axis is 0.45 times the rate, but at most 20 kHz: 44100 gives 19845 and 32000
    // gives 14400, while 48000 would give 21600 and is held at 20000.
    const std::vector<Case> cases = {
        {{}, 20000.0},
        {{"--rate", "44100", "--mode", "speaker"}, 19845.0},
        {{"--rate", "32000", "--block", "256", "--smooth", "0"}, 14400.0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"response"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string header;
        const std::vector<CsvRow> rows = parse_csv(r.out, &header);
        EXPECT_EQ(header, "frequency_hz,direct_db,cross_db");
        // At 48 points an octave, 20 Hz to 14400 Hz is about 9.5 octaves or some 455 rows, so even
        // the shortest axis clears this bound.
        ASSERT_GT(rows.size(), 300u);
        EXPECT_DOUBLE_EQ(rows.front().f, 20.0);
        EXPECT_NEAR(rows.back().f, c.top_hz, 0.01);
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_GT(rows[i].f, rows[i - 1].f);
            // The step into the last row is left out of the ratio check, because the top frequency
            // need not fall on the 1/48-octave grid. It still has to be higher than the row
            // before.
            if (i + 1 < rows.size()) {
                EXPECT_NEAR(rows[i].f / rows[i - 1].f, std::pow(2.0, 1.0 / 48), 1e-3);
            }
        }
        for (const CsvRow& row : rows) {
            EXPECT_GT(row.direct, -60.0);
            EXPECT_LT(row.direct, 30.0);
            EXPECT_GT(row.cross, -80.0);
            EXPECT_LT(row.cross, 30.0);
        }
    }
}

TEST(Response, AgreesWithAnImpulseThroughTheLibraryAboveTheBass) {
    // Above the bass region both engines are linear at low level, so a
    // small impulse through the library gives the same magnitudes.
    for (const int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        // Smoothing is turned off because the impulse side below has none, and peaks or notches
        // would differ between the two.
        const RunResult r = run_tool({"response", "--mode", std::to_string(mode), "--smooth", "0"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<CsvRow> rows = parse_csv(r.out, nullptr);
        const int amplitude = 4000;
        std::vector<int16_t> impulse(2 * 8192, 0);
        // Samples are interleaved, so index 0 is the left channel of the first frame and the right
        // channel stays silent. The left output is then the direct path and the right output the
        // cross path.
        impulse[0] = amplitude;
        const std::vector<int16_t> out = library_output(impulse, 48000, 2, 480, mode, {});
        std::vector<double> hl(8192), hr(8192);
        for (std::size_t i = 0; i < hl.size(); ++i) {
            // Dividing by the impulse height makes unity gain come out as 0 dB, the scale used in
            // the CSV.
            hl[i] = out[2 * i] / static_cast<double>(amplitude);
            hr[i] = out[2 * i + 1] / static_cast<double>(amplitude);
        }
        std::vector<double> errors;
        for (const CsvRow& row : rows) {
            if (row.f < 1000.0 || row.f > 16000.0) continue;
            const double d = dtft_db(hl, row.f, 48000.0), x = dtft_db(hr, row.f, 48000.0);
            errors.push_back(std::fabs(row.direct - d));
            // A weak cross path is skipped, since rounding the output to 16 bits weighs more the
            // smaller the signal is.
            if (x > -15.0) errors.push_back(std::fabs(row.cross - x));
        }
        // 1 to 16 kHz is four octaves, about 192 rows and as many direct values, so passing 200
        // also requires cross values to have been compared. It also keeps the indexing below
        // within the vector.
        ASSERT_GT(errors.size(), 200u);
        std::sort(errors.begin(), errors.end());
        // Sorted errors are judged by median and 90th percentile rather than by the largest one,
        // so a few rows at sharp notches do not decide the result.
        EXPECT_LT(errors[errors.size() / 2], 0.15) << "median difference in dB";
        EXPECT_LT(errors[errors.size() * 9 / 10], 0.5) << "90th percentile of the difference in dB";
    }
}

TEST(Response, ControlsReachTheMeasuredEngine) {
    // Definition 1 raises the treble shelf above its default; the space
    // control moves the cross path.
    const RunResult base = run_tool({"response"});
    const RunResult bright = run_tool({"response", "--definition", "1"});
    const RunResult narrow = run_tool({"response", "--space", "0"});
    ASSERT_EQ(base.status, 0);
    ASSERT_EQ(bright.status, 0);
    ASSERT_EQ(narrow.status, 0);
    const auto a = parse_csv(base.out, nullptr), b = parse_csv(bright.out, nullptr),
               c = parse_csv(narrow.out, nullptr);
    // The loop reads all three curves at the same index, which needs equal lengths. The frequency
    // axis depends on the rate and not on the controls, so index i is the same frequency in each.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    double treble_gain = 0, cross_change = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The signed difference is used, so only a rise in treble counts. The cross path below
        // uses the absolute value, as a change in either direction will do.
        if (a[i].f > 10000.0) treble_gain = std::max(treble_gain, b[i].direct - a[i].direct);
        cross_change = std::max(cross_change, std::fabs(c[i].cross - a[i].cross));
    }
    EXPECT_GT(treble_gain, 1.0);
    EXPECT_GT(cross_change, 1.0);
}

TEST(Response, WritesCsvAndPngFiles) {
    ScratchDir d;
    const RunResult r = run_tool({"response", "--mode", "speaker", "--rate", "32000", "-o",
                                  d / "r.csv", "--png", d / "r.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The same measurement sent to stdout. Comparing it byte for byte with the file checks both
    // that -o changes nothing but the destination and that two runs agree.
    const RunResult again = run_tool({"response", "--mode", "speaker", "--rate", "32000"});
    EXPECT_EQ(read_text(d / "r.csv"), again.out) << "the measurement is not repeatable";
    // The eight bytes that begin every PNG file. This shows that an image was written, not what it
    // draws.
    EXPECT_EQ(read_text(d / "r.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"r.csv", "r.png"}));
}

TEST(Response, PassThroughRateIsFlatWithANote) {
    const RunResult r = run_tool({"response", "--rate", "22050"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(notes(r).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("22050 Hz stereo is not processed"), std::string::npos);
    for (const CsvRow& row : parse_csv(r.out, nullptr)) {
        EXPECT_NEAR(row.direct, 0.0, 0.05) << row.f;
        // Nothing crosses over in pass-through, and the level of silence has no finite logarithm.
        // The CSV must hold the exact figure -200 there, so that each row stays a readable number.
        EXPECT_EQ(row.cross, -200.0) << row.f;
    }
}

TEST(Response, LoudSweepGetsALimiterNote) {
    // Both runs have all controls at their maximum and differ only in level, so the note in the
    // second must come from the level. -6 is the highest that --level accepts.
    const RunResult quiet_level =
        run_tool({"response", "--bass", "1", "--definition", "1", "--space", "1"});
    const RunResult loud =
        run_tool({"response", "--level", "-6", "--bass", "1", "--definition", "1", "--space", "1"});
    ASSERT_EQ(quiet_level.status, 0);
    ASSERT_EQ(loud.status, 0);
    EXPECT_EQ(quiet_level.err, "");
    ASSERT_EQ(notes(loud).size(), 1u) << loud.err;
    EXPECT_NE(loud.err.find("near the output limiter"), std::string::npos);
}

TEST(Demo, WritesMaterialBothEnginesAndTheirPlots) {
    ScratchDir d;
    const std::string dir = d / "demo";  // created by the tool
    const RunResult r = run_tool({"demo", dir, "--rate", "32000", "--space", "0.6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> names = {"demo-input.wav", "demo-headphone.wav",
                                            "demo-speaker.wav", "response-headphone.png",
                                            "response-speaker.png"};
    for (const std::string& n : names) {
        EXPECT_NE(r.out.find(dir + "/" + n), std::string::npos) << "not listed: " << n;
        ASSERT_TRUE(exists(dir + "/" + n)) << n;
    }
    const Audio input = read_audio(dir + "/demo-input.wav");
    EXPECT_EQ(input.info.samplerate, 32000);
    EXPECT_EQ(input.info.channels, 2);
    // 8 seconds, which at 32000 Hz is 256000 frames.
    EXPECT_EQ(input.info.frames, 8 * 32000);
    int peak = 0;
    double left = 0, right = 0, difference = 0;
    for (std::size_t i = 0; i < input.samples.size(); i += 2) {
        // The braces widen each sample to int, because std::max over a list needs all its values
        // to be of one type.
        peak =
            std::max({peak, std::abs(int{input.samples[i]}), std::abs(int{input.samples[i + 1]})});
        left += std::fabs(input.samples[i]);
        right += std::fabs(input.samples[i + 1]);
        difference += std::fabs(input.samples[i] - input.samples[i + 1]);
    }
    // A peak of -6 dB below full scale is about 16423; the tolerance of 0.1 dB allows roughly
    // 16235 to 16613.
    EXPECT_NEAR(20 * std::log10(peak / 32768.0), -6.0, 0.1);
    // Two identical channels would give a difference of 0. The summed difference has to exceed a
    // fifth of the summed levels, so that the demo has some stereo content to work on.
    EXPECT_GT(difference, 0.2 * (left + right)) << "not really stereo";
    const Controls space{0.6, std::nullopt, std::nullopt};
    // The expected result starts from the samples read back from demo-input.wav, so the files have
    // to match each other and not only some signal inside the tool. It also shows that --space
    // reaches both engines.
    EXPECT_TRUE(read_audio(dir + "/demo-headphone.wav").samples ==
                library_output_whole_blocks(input.samples, 32000, 2, 480, 1, space));
    EXPECT_TRUE(read_audio(dir + "/demo-speaker.wav").samples ==
                library_output_whole_blocks(input.samples, 32000, 2, 480, 0, space));
    for (const char* png : {"/response-headphone.png", "/response-speaker.png"})
        EXPECT_EQ(read_text(dir + png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // names is in reading order, with demo-input before demo-headphone, so a sorted copy is
    // compared with the listing. Equality rules out extra files such as leftover plot data.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(list_dir(dir), sorted) << "something else was left in the directory";
}
