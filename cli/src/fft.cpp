#include "fft.h"

#include <fftw3.h>

#include <new>

namespace qcli {

void fft(std::vector<std::complex<double>>& a, bool inverse) {
    if (a.empty()) return;
    // std::complex<double> has fftw_complex's layout. FFTW_ESTIMATE plans
    // without timing runs: the plan, and so the rounding, is the same on
    // every run, and planning leaves the array untouched.
    fftw_complex* data = reinterpret_cast<fftw_complex*>(a.data());
    fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(a.size()), data, data,
                                      inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
    if (!plan) throw std::bad_alloc();
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    if (inverse) {
        const double scale = 1.0 / static_cast<double>(a.size());
        for (auto& x : a) x *= scale;
    }
}

}  // namespace qcli
