#include "temp_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "errors.h"

namespace qcli {

namespace {

// Temporary files a signal handler must remove: fixed storage, so the
// handler touches no allocator.
constexpr int kSlots = 16;
constexpr std::size_t kPathMax = 4096;
char g_paths[kSlots][kPathMax];
volatile sig_atomic_t g_used[kSlots];

int claim_slot(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i]) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            g_used[i] = 1;
            return i;
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) g_used[slot] = 0;
}

extern "C" void remove_temporaries_and_die(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i]) unlink(g_paths[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void install_cleanup_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temporaries_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

TempOutput::TempOutput(const std::string& destination, const std::string& suffix)
    : destination_(destination) {
    // The finished file is renamed over the destination, which must not
    // replace a device, a pipe or a directory.
    struct stat st;
    if (stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw usage_error("output '" + destination + "' is not a regular file");
    const std::string dir = directory_of(destination);
    std::string name = dir + "/." + base_of(destination) + ".XXXXXX" + suffix;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw output_error("cannot create '" + destination + "': " + std::strerror(errno));
    close(fd);
    temp_ = buffer.data();
    slot_ = claim_slot(temp_);
}

TempOutput::~TempOutput() {
    if (!committed_) unlink(temp_.c_str());
    release_slot(slot_);
}

void TempOutput::commit() {
    if (chmod(temp_.c_str(), default_file_mode()) != 0 ||
        rename(temp_.c_str(), destination_.c_str()) != 0)
        throw output_error("cannot write '" + destination_ + "': " + std::strerror(errno));
    committed_ = true;
    release_slot(slot_);
    slot_ = -1;
}

void write_text_file(const std::string& destination, const std::string& text) {
    TempOutput out(destination);
    std::FILE* f = std::fopen(out.path().c_str(), "wb");
    if (!f) throw output_error("cannot write '" + destination + "': " + std::strerror(errno));
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int saved = errno;
    if (std::fclose(f) != 0 || !ok)
        throw output_error("cannot write '" + destination +
                           "': " + std::strerror(ok ? errno : saved));
    out.commit();
}

}  // namespace qcli
