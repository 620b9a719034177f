/*
 * Writes an output under a hidden temporary name beside its destination, then puts it in place.
 * The constructor checks the destination, creates the file and records its path in a fixed table
 * that the signal handler reads. The caller fills the file through its path, and commit() either
 * copies it through an existing name or renames it to a new one. If an exception comes before
 * commit(), the destructor unlinks the file. Signals are covered only once
 * install_cleanup_handlers() has run.
 */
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
// The handler reads these flags at arbitrary moments, hence volatile sig_atomic_t.
volatile sig_atomic_t g_used[kSlots];

// Returns -1 when the path with its NUL does not fit or the slots are all taken. The file then
// still works, but only the destructor removes it, not a signal.
int claim_slot(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i]) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            // Set after the copy, so the handler does not see a slot in use with a half-written
            // path.
            g_used[i] = 1;
            return i;
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) g_used[slot] = 0;
}

// Uses only calls allowed in a signal handler. Restoring the default action and raising the signal
// again makes the process die by that signal, so its parent sees the true cause.
extern "C" void remove_temporaries_and_die(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i]) unlink(g_paths[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

// "a/b.wav" gives "a", "b.wav" gives "." and "/b.wav" gives "/".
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

// The umask can only be read by setting it, so the second call puts it back. A mask of 022 gives
// 0644.
mode_t default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Copies the file `from` into the file `to` leads to (following symlinks,
// creating a missing symlink target), truncating it first. Returns 0 or an
// errno value.
int copy_through(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // The mode matters only when the open creates the file; an existing one keeps its own.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, default_file_mode());
    if (out < 0) {
        // Saved first, because close() may change errno.
        const int e = errno;
        close(in);
        return e;
    }
    int error = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        // write() may take fewer bytes than asked, so the rest is offered again until the chunk is
        // out.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += put;
        }
        if (error) break;
    }
    close(in);
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already held.
    if (close(out) != 0 && !error) error = errno;
    return error;
}

}  // namespace

void check_replaceable(const std::string& destination) {
    struct stat st;
    // stat() follows symlinks, so a dangling one passes here as missing.
    if (stat(destination.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) throw usage_error("output '" + destination + "' is a directory");
    if (!S_ISREG(st.st_mode))
        throw usage_error("output '" + destination + "' is not a regular file");
    // The permission bits too, because access() grants root everything.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(destination.c_str(), W_OK) != 0)
        throw output_error("cannot write '" + destination + "': it is read-only");
}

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

// The temporary file shares the destination's directory so that the rename in commit() stays
// within one file system. For "a/b.png" with suffix ".png" the template is "a/.b.png.XXXXXX.png";
// mkstemps() needs the six X's directly before the suffix and is told the suffix length.
TempOutput::TempOutput(const std::string& destination, const std::string& suffix)
    : destination_(destination) {
    check_replaceable(destination);
    const std::string dir = directory_of(destination);
    std::string name = dir + "/." + base_of(destination) + ".XXXXXX" + suffix;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw output_error("cannot create '" + destination + "': " + std::strerror(errno));
    // Only the name is kept; writers open the file again through path().
    close(fd);
    temp_ = buffer.data();
    slot_ = claim_slot(temp_);
}

TempOutput::~TempOutput() {
    if (!committed_) unlink(temp_.c_str());
    release_slot(slot_);
}

void TempOutput::commit() {
    struct stat st;
    // lstat() rather than stat(), so a dangling symlink counts as existing and is written through
    // instead of being replaced by the rename.
    if (lstat(destination_.c_str(), &st) == 0) {
        // An existing name (a file, a symlink, a dangling symlink): written
        // through; the temporary file is then removed by the destructor.
        check_replaceable(destination_);
        const int error = copy_through(temp_, destination_);
        if (error != 0)
            throw output_error("cannot write '" + destination_ + "': " + std::strerror(error));
        // Removed here on success, since committed_ stops the destructor from doing it. If the
        // copy throws, the destructor still does.
        unlink(temp_.c_str());
    } else if (chmod(temp_.c_str(), default_file_mode()) != 0 ||
               rename(temp_.c_str(), destination_.c_str()) != 0) {
        throw output_error("cannot write '" + destination_ + "': " + std::strerror(errno));
    }
    committed_ = true;
    release_slot(slot_);
    // Forgotten so that the destructor cannot free a slot that another TempOutput has claimed
    // since.
    slot_ = -1;
}

void write_text_file(const std::string& destination, const std::string& text) {
    TempOutput out(destination);
    fill_text(out, text);
    out.commit();
}

// Errors name the destination, which the user knows, rather than the temporary path.
void fill_text(const TempOutput& out, const std::string& text) {
    const std::string& destination = out.destination();
    std::FILE* f = std::fopen(out.path().c_str(), "wb");
    if (!f) throw output_error("cannot write '" + destination + "': " + std::strerror(errno));
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Kept before fclose() can overwrite it. fclose() runs even after a short write, and it
    // flushes the buffer, so a full disk may show up only there.
    const int saved = errno;
    if (std::fclose(f) != 0 || !ok)
        throw output_error("cannot write '" + destination +
                           "': " + std::strerror(ok ? errno : saved));
}

}  // namespace qcli
