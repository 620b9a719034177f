// Discrete Fourier transforms of complex doubles, of any length, through
// FFTW3.
#ifndef QUORL_CLI_FFT_H
#define QUORL_CLI_FFT_H

#include <complex>
#include <vector>

namespace qcli {

// Forward transform X[k] = sum x[n] e^{-2 pi i k n / N} when inverse is
// false; with inverse true the conjugate transform scaled by 1/N, so that
// fft(fft(x), true) == x to rounding. Any size; an empty vector is left as
// it is. Throws std::bad_alloc when FFTW cannot make a plan.
void fft(std::vector<std::complex<double>>& data, bool inverse = false);

}  // namespace qcli

#endif
