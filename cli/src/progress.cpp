/*
 * Draws a progress bar over a single terminal line. The constructor decides once whether it is
 * shown; update() then redraws when the permille value changes and enough time has passed, and
 * finish() erases the line.
 */
#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qcli {

namespace {

// The monotonic clock does not jump when the system time is set.
double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

Progress::Progress(const std::string& label, int64_t total_frames, int32_t sample_rate,
                   bool enabled)
    : label_(label), total_(total_frames) {
    // The rate is tested before it is used as the divisor.
    shown_ = enabled && isatty(STDERR_FILENO) && sample_rate > 0 &&
             static_cast<double>(total_frames) / sample_rate >= kProgressMinSeconds;
}

Progress::~Progress() { finish(); }

void Progress::update(int64_t done) {
    if (!shown_ || total_ <= 0) return;
    const int permille = static_cast<int>(std::min<int64_t>(done, total_) * 1000 / total_);
    if (permille == last_permille_) return;
    // The last state is always drawn; the ones before it at a limited rate,
    // so that a fast run does not flood the terminal.
    const double now = monotonic_seconds();
    // last_draw_ starts negative, so the first bar is drawn at once.
    if (permille < 1000 && last_draw_ >= 0.0 && now - last_draw_ < 1.0 / kProgressRedrawsPerSecond)
        return;
    last_draw_ = now;
    draw(permille);
}

void Progress::draw(int permille) {
    last_permille_ = permille;
    constexpr int kWidth = 30;
    // 500 permille fills 15 of the 30 cells.
    const int filled = permille * kWidth / 1000;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\rquorl-surround: %s [%s] %3d%%", label_.c_str(), bar, permille / 10);
    std::fflush(stderr);
}

// Clearing shown_ makes the destructor's second call do nothing.
void Progress::finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace qcli
