/*
 * Reads audio files as interleaved 16-bit frames and writes such frames out through libsndfile,
 * turning failures into CliError with a one-line message. A reader opens and validates its file in
 * the constructor and settles there whether samples need conversion; read() then follows that
 * choice block by block. A writer checks the format, encodes into a temporary file and commits it
 * only once close() has seen no error, so callers write first and close last. The local helpers
 * map containers to libsndfile formats, recover the header's frame count from the log and tidy
 * error messages.
 */
#include "audio_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "errors.h"

namespace qcli {

namespace {

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so a char that may be signed
    // goes through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int sf_format(Container c) {
    switch (c) {
        case Container::Wav:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case Container::Flac:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case Container::Ogg:
            return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case Container::Mp3:
            return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

// Bytes per frame of the uncompressed encodings, 0 for the others.
int64_t bytes_per_frame(int format, int channels) {
    // The mask drops the container and byte-order bits, so the same cases serve WAV, AIFF and
    // other containers.
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return channels;
        case SF_FORMAT_PCM_16:
            return 2 * channels;
        case SF_FORMAT_PCM_24:
            return 3 * channels;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4 * channels;
        case SF_FORMAT_DOUBLE:
            return 8 * channels;
        default:
            return 0;
    }
}

// The frames a file's header declares. libsndfile shortens info.frames to
// the data actually present and notes the header's figure in its log, as
// "data : 96000 (should be 9956)" (WAV, and "SSND" for AIFF): declared
// bytes, then present bytes. Without such a line the header agrees.
int64_t declared_frames_of(SNDFILE* file, const SF_INFO& info) {
    // The zeroed array and the one byte held back keep the text terminated even when the log is
    // longer than the buffer.
    char log[8192] = {0};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    const std::string text = log;
    // The leading newline ties a match to the start of a log line, so the same letters inside
    // another line are not taken.
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        const std::size_t at = text.find(chunk);
        if (at == std::string::npos) continue;
        long long declared = 0, present = 0;
        // Both numbers must parse and the declared one must be larger; otherwise the other chunk
        // name is tried, and in the end info.frames stands.
        if (std::sscanf(text.c_str() + at + std::strlen(chunk), "%lld (should be %lld)", &declared,
                        &present) != 2 ||
            declared <= present || present < 0)
            continue;
        const int64_t frame_bytes = bytes_per_frame(info.format, info.channels);
        // For 16-bit stereo, 96000 declared bytes at 4 bytes a frame give 24000 frames, while the
        // 9956 present hold 2489. The maximum keeps the result from falling below info.frames.
        if (frame_bytes > 0) return std::max<int64_t>(info.frames, declared / frame_bytes);
        // A compressed encoding: in proportion to the bytes.
        if (present > 0)
            return std::max<int64_t>(info.frames,
                                     static_cast<int64_t>(static_cast<double>(info.frames) *
                                                          static_cast<double>(declared) / present));
    }
    return info.frames;
}

// libsndfile's messages end in a full stop and sometimes start with
// "System error : "; one clean clause for ours.
std::string clean(const char* message) {
    std::string m = message ? message : "unknown error";
    const std::string system = "System error : ";
    if (m.compare(0, system.size(), system) == 0) m.erase(0, system.size());
    while (!m.empty() && (m.back() == '.' || m.back() == '\n' || m.back() == ' ')) m.pop_back();
    // Line breaks inside the message become spaces, because a CliError message is a single line.
    std::replace(m.begin(), m.end(), '\n', ' ');
    return m;
}

// x 32768, rounded to nearest (ties to even), saturated to 16 bits. Only
// input beyond full scale (|v| > 1) counts as clipped: 1.0, or the largest
// 24-bit value, lands on 32767 without a note.
int16_t to_int16(double v, int64_t& clipped) {
    // NaN compares unequal to itself. It becomes silence and is not counted as clipped; converting
    // it to an integer would be undefined.
    if (v != v) return 0;
    if (v > 1.0 || v < -1.0) ++clipped;
    // In the default rounding mode a scaled 0.5 becomes 0 and 1.5 becomes 2. An input of -1.0
    // gives exactly -32768, but 1.0 gives 32768, one more than int16_t holds, hence the limits
    // before the cast.
    const double scaled = std::nearbyint(v * 32768.0);
    if (scaled > 32767.0) return 32767;
    if (scaled < -32768.0) return -32768;
    return static_cast<int16_t>(scaled);
}

}  // namespace

std::optional<Container> container_for(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "takes.wav/out" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    const std::string ext = lower(path.substr(dot + 1));
    if (ext == "wav") return Container::Wav;
    if (ext == "flac") return Container::Flac;
    if (ext == "ogg") return Container::Ogg;
    if (ext == "mp3") return Container::Mp3;
    return std::nullopt;
}

bool container_supported(Container c) {
    SF_INFO info{};
    // This rate and channel count are only a common probe, so that a refusal points to the
    // container or its encoder rather than to the caller's stream.
    info.samplerate = 48000;
    info.channels = 2;
    info.format = sf_format(c);
    return sf_format_check(&info) != 0;
}

std::string supported_extensions() {
    std::vector<std::string> names;
    const std::pair<Container, const char*> all[] = {{Container::Wav, ".wav"},
                                                     {Container::Flac, ".flac"},
                                                     {Container::Ogg, ".ogg"},
                                                     {Container::Mp3, ".mp3"}};
    for (const auto& [c, ext] : all)
        if (container_supported(c)) names.push_back(ext);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with " or " and the earlier ones with commas, so two names give
        // ".wav or .flac".
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

const char* container_name(Container c) {
    switch (c) {
        case Container::Wav:
            return "WAV";
        case Container::Flac:
            return "FLAC";
        case Container::Ogg:
            return "Ogg Vorbis";
        case Container::Mp3:
            return "MP3";
    }
    return "?";
}

std::string channels_name(int channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return std::to_string(channels) + " channels";
}

std::string sndfile_version() { return sf_version_string(); }

// ---------------------------------------------------------------- reader

AudioReader::AudioReader(const std::string& path) : path_(path) {
    struct stat st;
    // Checking with stat first yields the system's own reason, such as a missing file, and lets
    // directories be refused by name before libsndfile sees the path.
    if (stat(path.c_str(), &st) != 0)
        throw usage_error("cannot open '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw usage_error("cannot open '" + path + "': Is a directory");
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_)
        throw usage_error("cannot read '" + path + "' as audio: " + clean(sf_strerror(nullptr)));
    if (info_.channels < 1 || info_.samplerate < 1) {
        // A constructor that throws never runs its destructor, so the handle has to be closed
        // here.
        sf_close(file_);
        file_ = nullptr;
        throw usage_error("cannot read '" + path + "' as audio: no channels or no sample rate");
    }
    declared_frames_ = declared_frames_of(file_, info_);
    // Only the sample encoding decides the path: 16-bit PCM in any container is read straight into
    // the caller's buffer, everything else goes through scratch_.
    converts_ = (info_.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16;
    if (converts_) sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
}

AudioReader::~AudioReader() {
    if (file_) sf_close(file_);
}

std::string AudioReader::encoding() const {
    switch (info_.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return "8-bit PCM";
        case SF_FORMAT_PCM_16:
            return "16-bit PCM";
        case SF_FORMAT_PCM_24:
            return "24-bit PCM";
        case SF_FORMAT_PCM_32:
            return "32-bit PCM";
        case SF_FORMAT_FLOAT:
            return "32-bit float";
        case SF_FORMAT_DOUBLE:
            return "64-bit float";
        case SF_FORMAT_VORBIS:
            return "Ogg Vorbis";
        case SF_FORMAT_OPUS:
            return "Opus";
        case SF_FORMAT_MPEG_LAYER_III:
            return "MP3";
        default:
            break;
    }
    SF_FORMAT_INFO fi{};
    // The query wants the bare encoding without container bits. 16-bit PCM has been handled above,
    // so the last fallback text holds for whatever gets that far.
    fi.format = info_.format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) return fi.name;
    return "non-16-bit";
}

int64_t AudioReader::read(int16_t* out, int64_t frames) {
    sf_count_t got;
    if (!converts_) {
        got = sf_readf_short(file_, out, frames);
    } else {
        scratch_.resize(static_cast<std::size_t>(frames * info_.channels));
        got = sf_readf_double(file_, scratch_.data(), frames);
        // A negative count is treated as zero, so the loop never runs on a huge unsigned value.
        // Frames times channels gives the samples to convert, and clipped_ keeps adding up over
        // successive calls.
        const std::size_t n =
            static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * info_.channels);
        for (std::size_t i = 0; i < n; ++i) out[i] = to_int16(scratch_[i], clipped_);
    }
    // A short count is also how a normal end of file looks, so only the library's error state
    // tells a failure apart.
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)
        throw usage_error("cannot read '" + path_ + "': " + clean(sf_strerror(file_)));
    return got;
}

// ---------------------------------------------------------------- writer

void AudioWriter::check_format(const std::string& path, Container container, int32_t sample_rate,
                               int32_t channels) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = sf_format(container);
    // Encoder support is tested before the exact format, so a missing encoder gets its own message
    // listing the alternatives instead of being blamed on the rate or channel count.
    if (!container_supported(container))
        throw usage_error("cannot write " + std::string(container_name(container)) + " ('" + path +
                          "'): " + sndfile_version() + " has no " + container_name(container) +
                          " encoder; it writes " + supported_extensions());
    // FLAC streams hold at most eight channels, which is tested separately from libsndfile's own
    // check.
    if (!sf_format_check(&info) || (container == Container::Flac && channels > 8))
        throw usage_error("cannot write " + std::to_string(sample_rate) + " Hz " +
                          channels_name(channels) + " as " + container_name(container) + " ('" +
                          path + "')");
}

AudioWriter::AudioWriter(const std::string& path, Container container, int32_t sample_rate,
                         int32_t channels)
    : path_(path), channels_(channels) {
    check_format(path, container, sample_rate, channels);
    // The temporary file is created only after the format check, so a refused format leaves
    // nothing on disk. If sf_open then fails, temp_ is already a complete member and is still
    // destroyed.
    temp_ = std::make_unique<TempOutput>(path);
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = sf_format(container);
    file_ = sf_open(temp_->path().c_str(), SFM_WRITE, &info);
    if (!file_) throw output_error("cannot create '" + path + "': " + clean(sf_strerror(nullptr)));
}

AudioWriter::~AudioWriter() {
    // The body runs before members are destroyed, so the handle is closed before temp_ deals with
    // its file.
    if (file_) sf_close(file_);
    // temp_ removes the unfinished file.
}

void AudioWriter::write(const int16_t* samples, int64_t frames) {
    const sf_count_t put = sf_writef_short(file_, samples, frames);
    // The count is in frames, not samples, and any shortfall is an error because nothing here
    // retries the rest.
    if (put != frames)
        throw output_error("cannot write '" + path_ + "': " + clean(sf_strerror(file_)));
}

void AudioWriter::close() {
    SNDFILE* f = file_;
    // Giving up the member first keeps the destructor from closing the handle a second time if
    // this method throws. It also means that no write() may follow.
    file_ = nullptr;
    sf_write_sync(f);
    // The error has to be read before sf_close, which invalidates the handle. An earlier message
    // is kept in preference to the generic one for a failed close.
    const int err = sf_error(f);
    std::string message = err ? clean(sf_strerror(f)) : "";
    if (sf_close(f) != 0 && message.empty()) message = "error on close";
    if (!message.empty()) throw output_error("cannot write '" + path_ + "': " + message);
    // Reached only when syncing and closing both succeeded; on a throw above, the temporary file
    // stays uncommitted.
    temp_->commit();
}

void write_wav(const std::string& path, const std::vector<int16_t>& samples, int32_t sample_rate,
               int32_t channels) {
    AudioWriter w(path, Container::Wav, sample_rate, channels);
    // The division turns samples into frames and drops an incomplete last one: 7 samples in stereo
    // write 3 frames.
    w.write(samples.data(),
            static_cast<int64_t>(samples.size() / static_cast<std::size_t>(channels)));
    w.close();
}

}  // namespace qcli
