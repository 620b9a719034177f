// A one-line progress bar on stderr, shown only when stderr is a terminal
// and the file is long enough for it to matter.
#ifndef QUORL_CLI_PROGRESS_H
#define QUORL_CLI_PROGRESS_H

#include <cstdint>
#include <string>

namespace qcli {

// Files shorter than this many seconds of audio get no bar.
constexpr double kProgressMinSeconds = 30.0;
// The bar is redrawn at most this often (per second of wall-clock time),
// and once more at the end.
constexpr int kProgressRedrawsPerSecond = 10;

class Progress {
public:
    // Shown when `enabled` (not --quiet), stderr is a terminal and
    // total_frames / sample_rate >= kProgressMinSeconds.
    Progress(const std::string& label, int64_t total_frames, int32_t sample_rate, bool enabled);
    ~Progress();
    void update(int64_t done_frames);
    // Clears the bar's line.
    void finish();
    bool shown() const { return shown_; }

private:
    std::string label_;
    int64_t total_;
    bool shown_ = false;
    int last_permille_ = -1;
    double last_draw_ = -1.0;  // monotonic seconds of the last redraw
    void draw(int permille);
};

}  // namespace qcli

#endif
