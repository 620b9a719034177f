// Audio files through libsndfile: 16-bit interleaved samples in and out.
#ifndef QUORL_CLI_AUDIO_IO_H
#define QUORL_CLI_AUDIO_IO_H

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_output.h"

namespace qcli {

// Output containers, chosen by the output name's extension (case-blind):
// .wav (16-bit PCM), .flac (16-bit), .ogg (Vorbis), .mp3 (MPEG-1/2 Layer
// III, where the installed libsndfile has an MP3 encoder).
enum class Container { Wav, Flac, Ogg, Mp3 };

std::optional<Container> container_for(const std::string& path);
const char* container_name(Container c);
// True when the installed libsndfile can write this container at all.
bool container_supported(Container c);
// The extensions this libsndfile can write, e.g. ".wav, .flac, .ogg or .mp3".
std::string supported_extensions();

// "mono", "stereo", "N channels".
std::string channels_name(int channels);

// Reads any file libsndfile opens as 16-bit interleaved frames. 16-bit PCM
// is read as it is; every other encoding is read in floating point
// (libsndfile's normalisation: full scale = 1.0) and converted here to
// 16-bit: multiplied by 32768, rounded to nearest (ties to even), clipped to
// -32768..32767 (input beyond +-1.0 counts as clipped), no dither. So 24-bit input keeps its top 16
// bits, rounded, and a 16-bit file stored as float comes back exactly.
class AudioReader {
public:
    // Throws CliError (exit 2) when the file is missing or not audio.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int32_t sample_rate() const { return info_.samplerate; }
    int32_t channels() const { return info_.channels; }
    int64_t frames() const { return info_.frames; }
    // The frames the file's header declares: more than frames() when the
    // file was cut short (libsndfile then reports only what is there).
    int64_t declared_frames() const { return declared_frames_; }
    // True unless the file already holds 16-bit integers.
    bool converts() const { return converts_; }
    // The encoding, e.g. "32-bit float", "24-bit PCM", "Ogg Vorbis".
    std::string encoding() const;

    // Up to `frames` frames into `out` (channels x frames samples); returns
    // the number read, 0 at the end. Throws CliError (exit 2) on a read error.
    int64_t read(int16_t* out, int64_t frames);
    // Samples clipped by the conversion so far.
    int64_t clipped() const { return clipped_; }

private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    bool converts_ = false;
    int64_t clipped_ = 0;
    int64_t declared_frames_ = 0;
    std::vector<double> scratch_;
};

// Writes 16-bit interleaved frames to a temporary file beside `path`; the
// file replaces `path` only on close(). Destroying the writer without
// close() removes the temporary file.
class AudioWriter {
public:
    // Throws CliError: exit 2 when the container cannot hold this stream
    // (checked before anything is created), exit 1 when the file cannot be
    // created.
    AudioWriter(const std::string& path, Container container, int32_t sample_rate,
                int32_t channels);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Throws CliError (exit 1) on a write error.
    void write(const int16_t* samples, int64_t frames);
    // Finishes the file and renames it into place. Throws CliError (exit 1).
    void close();

    // Exit-2 check of a format against a container, without creating anything.
    static void check_format(const std::string& path, Container container, int32_t sample_rate,
                             int32_t channels);

private:
    std::string path_;
    std::unique_ptr<TempOutput> temp_;
    SNDFILE* file_ = nullptr;
    int32_t channels_;
};

// Writes a whole interleaved 16-bit signal as a WAV file.
void write_wav(const std::string& path, const std::vector<int16_t>& samples, int32_t sample_rate,
               int32_t channels);

// libsndfile's version string, e.g. "libsndfile-1.2.0".
std::string sndfile_version();

}  // namespace qcli

#endif
