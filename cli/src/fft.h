// In-place iterative radix-2 FFT on complex doubles.
#ifndef QUORL_CLI_FFT_H
#define QUORL_CLI_FFT_H

#include <complex>
#include <cstddef>
#include <vector>

namespace qcli {

// True when n is a power of two (and not zero).
bool is_power_of_two(std::size_t n);

// Smallest power of two >= n (n >= 1).
std::size_t next_power_of_two(std::size_t n);

// Forward transform X[k] = sum x[n] e^{-2 pi i k n / N} when inverse is
// false; with inverse true the conjugate transform scaled by 1/N, so that
// fft(fft(x), true) == x. The size must be a power of two.
void fft(std::vector<std::complex<double>>& data, bool inverse = false);

}  // namespace qcli

#endif
