// Frequency response of a stereo 16-bit system, measured from the left
// input to both outputs with an exponential sine sweep.
#ifndef QUORL_CLI_RESPONSE_H
#define QUORL_CLI_RESPONSE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qcli {

// Runs a whole interleaved stereo signal through the system under test and
// returns an output of the same length.
using StereoSystem = std::function<std::vector<int16_t>(const std::vector<int16_t>&)>;

struct SweepSettings {
    int32_t sample_rate = 48000;
    double level_dbfs = -20.0;   // sweep amplitude relative to 32768
    double sweep_seconds = 3.0;  // length of the sweep itself
    double smoothing = 0.0;      // 1/N-octave power smoothing; 0 = none
    int32_t points_per_octave = 48;
};

struct ResponsePoint {
    double frequency_hz;
    double direct_db;  // left in -> left out, 0 dB = unity gain
    double cross_db;   // left in -> right out
};

struct Response {
    std::vector<ResponsePoint> points;
    double output_peak_dbfs = -200.0;  // largest output sample of the sweep run
    double low_hz = 20.0;
    double high_hz = 20000.0;
};

// The level floor of reported magnitudes: a path that carries nothing
// (cross path of a pass-through stream) reads this instead of -inf.
constexpr double kFloorDb = -200.0;

// Highest frequency reported at a rate: 20 kHz or 0.45 x the rate, whichever
// is lower (the sweep ends just below half the rate).
double highest_reported_hz(int32_t sample_rate);

// The exponential sweep (left channel; right silent), interleaved, padded
// with silence for the system's tail.
std::vector<int16_t> make_sweep(const SweepSettings& s, std::size_t* sweep_frames = nullptr);

// Measures `system` with a sweep: deconvolves both output channels by the
// sweep actually sent, keeps each impulse response from -0.1 s to 0.5 s,
// which leaves out the harmonic distortion products (the sweep method
// places them 0.2 s and more before time zero), and samples the magnitude
// at points_per_octave log-spaced frequencies from 20 Hz to
// highest_reported_hz().
Response measure_response(const StereoSystem& system, const SweepSettings& s);

// Magnitude in dB from squared magnitudes (one-sided, bins 0..N/2 of an N-point
// FFT at `sample_rate`) at `frequency`, optionally averaged over 1/N octave
// around it (the average stops at `max_hz`, the top of the valid band).
double magnitude_db_at(const std::vector<double>& power, std::size_t fft_size, int32_t sample_rate,
                       double frequency, double smoothing, double max_hz);

// CSV text: header "frequency_hz,direct_db,cross_db", one row per point.
std::string response_csv(const Response& r);

}  // namespace qcli

#endif
