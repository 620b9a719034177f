#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace qcli {

Progress::Progress(const std::string& label, int64_t total_frames, int32_t sample_rate,
                   bool enabled)
    : label_(label), total_(total_frames) {
    shown_ = enabled && isatty(STDERR_FILENO) && sample_rate > 0 &&
             static_cast<double>(total_frames) / sample_rate >= kProgressMinSeconds;
}

Progress::~Progress() { finish(); }

void Progress::update(int64_t done) {
    if (!shown_ || total_ <= 0) return;
    const int permille = static_cast<int>(done * 1000 / total_);
    if (permille == last_permille_) return;
    last_permille_ = permille;
    constexpr int kWidth = 30;
    const int filled = permille * kWidth / 1000;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\rquorl-surround: %s [%s] %3d%%", label_.c_str(), bar, permille / 10);
    std::fflush(stderr);
}

void Progress::finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace qcli
