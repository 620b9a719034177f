// Designs the 24 crossover coefficient sets and prints the complete source of
// src/filters/crossover_tables.cpp to stdout:
//
//     gen_crossover > src/filters/crossover_tables.cpp
//
// Every band is a Chebyshev type I filter with 0.5 dB pass-band ripple,
// obtained from the analog prototype by a frequency transformation with
// pre-warped edges and the bilinear transform, all in double precision:
//   band 0  low-pass,  order 4, -0.5 dB edge at 312 Hz
//   band 1  band-pass, order 6 (prototype order 3), edges at 438 and 3400 Hz
//   band 2  high-pass, order 4, -0.5 dB edge at 4500 Hz
// The sets of the four design rates below 88200 Hz are those double results
// rounded to single precision.
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace {

using cplx = std::complex<double>;
using poly = std::vector<cplx>;  // coefficients of z^-0, z^-1, ...

constexpr double kPi = 3.141592653589793;
constexpr double kRippleDb = 0.5;
constexpr int kRates[8] = {32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000};
constexpr int kSlots = 14;

struct Set {
    int order;
    double v[kSlots];  // a[0..N], b[0..N], zero padding
};

// Poles of the analog low-pass prototype of order m, pass band edge 1 rad/s.
std::vector<cplx> prototype_poles(int m) {
    const double eps = std::sqrt(std::pow(10.0, kRippleDb / 10.0) - 1.0);
    const double mu = std::asinh(1.0 / eps) / m;
    std::vector<cplx> p;
    for (int k = 1; k <= m; ++k) {
        const double theta = (2 * k - 1) * kPi / (2 * m);
        p.emplace_back(-std::sinh(mu) * std::sin(theta), std::cosh(mu) * std::cos(theta));
    }
    return p;
}

double prewarp(double f, double fs) { return 2.0 * fs * std::tan(kPi * f / fs); }

poly multiply(const poly& x, const poly& y) {
    poly r(x.size() + y.size() - 1, cplx(0.0, 0.0));
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < y.size(); ++j) r[i + j] += x[i] * y[j];
    return r;
}

// Denominator of the bilinear transform of 1 / prod(s - p): each analog pole
// p gives the factor (c - p) - (c + p) z^-1 with c = 2 fs.
std::vector<double> bilinear_denominator(const std::vector<cplx>& poles, double fs) {
    const double c = 2.0 * fs;
    poly d = {cplx(1.0, 0.0)};
    for (const cplx& p : poles) d = multiply(d, {c - p, -(c + p)});
    std::vector<double> a;
    for (const cplx& x : d) a.push_back(x.real());
    return a;
}

// |sum_k n[k] e^{-j k w} / sum_k a[k] e^{-j k w}|.
double magnitude(const std::vector<double>& n, const std::vector<double>& a, double w) {
    cplx num(0.0, 0.0), den(0.0, 0.0);
    for (size_t k = 0; k < n.size(); ++k) num += n[k] * std::polar(1.0, -w * static_cast<double>(k));
    for (size_t k = 0; k < a.size(); ++k) den += a[k] * std::polar(1.0, -w * static_cast<double>(k));
    return std::abs(num) / std::abs(den);
}

Set design(int band, double fs) {
    std::vector<cplx> poles;
    std::vector<double> shape;  // numerator before the gain factor
    double w_ref, gain_ref;     // digital frequency where the gain is fixed
    const double edge_gain = std::pow(10.0, -kRippleDb / 20.0);
    if (band == 0) {
        const double wc = prewarp(312.0, fs);
        for (const cplx& p : prototype_poles(4)) poles.push_back(p * wc);
        shape = {1, 4, 6, 4, 1};  // four zeros at z = -1
        w_ref = 0.0;
        gain_ref = edge_gain;
    } else if (band == 2) {
        const double wc = prewarp(4500.0, fs);
        for (const cplx& p : prototype_poles(4)) poles.push_back(wc / p);
        shape = {1, -4, 6, -4, 1};  // four zeros at z = 1
        w_ref = kPi;
        gain_ref = edge_gain;
    } else {
        const double w1 = prewarp(438.0, fs), w2 = prewarp(3400.0, fs);
        const double bw = w2 - w1, w0sq = w1 * w2;
        // s -> (s^2 + w1 w2) / (s (w2 - w1)): each prototype pole p becomes
        // the two roots of s^2 - p bw s + w1 w2.
        for (const cplx& p : prototype_poles(3)) {
            const cplx half = p * bw * 0.5;
            const cplx root = std::sqrt(half * half - w0sq);
            poles.push_back(half + root);
            poles.push_back(half - root);
        }
        shape = {1, 0, -3, 0, 3, 0, -1};  // three zeros at z = 1, three at z = -1
        w_ref = 2.0 * std::atan(std::sqrt(w0sq) / (2.0 * fs));
        gain_ref = 1.0;
    }
    std::vector<double> a = bilinear_denominator(poles, fs);
    const double lead = a[0];
    for (double& x : a) x /= lead;
    const double g = gain_ref / magnitude(shape, a, w_ref);

    Set s{};
    s.order = static_cast<int>(a.size()) - 1;
    for (int k = 0; k <= s.order; ++k) {
        s.v[k] = a[k];
        s.v[s.order + 1 + k] = g * shape[k];
    }
    return s;
}

const char* kBandNames[3] = {"band 0, low-pass, order 4", "band 1, band-pass, order 6",
                             "band 2, high-pass, order 4"};

void print_value(bool single, double v, bool last) {
    char literal[64], decimal[64];
    if (single) {
        const float f = static_cast<float>(v);
        std::snprintf(literal, sizeof literal, "%af", static_cast<double>(f));
        std::snprintf(decimal, sizeof decimal, "%.9g", static_cast<double>(f));
    } else {
        std::snprintf(literal, sizeof literal, "%a", v);
        std::snprintf(decimal, sizeof decimal, "%.17g", v);
    }
    std::printf("            %s%s  // %s\n", literal, last ? "" : ",", decimal);
}

void print_table(bool single) {
    const int first = single ? 0 : 4;
    std::printf("const %s kCrossover%s[4][3][14] = {\n", single ? "float" : "double",
                single ? "Single" : "Double");
    for (int r = first; r < first + 4; ++r) {
        std::printf("    {\n");
        for (int band = 0; band < 3; ++band) {
            const Set s = design(band, static_cast<double>(kRates[r]));
            std::printf("        // %d Hz, %s: a[0..%d], b[0..%d]\n", kRates[r], kBandNames[band],
                        s.order, s.order);
            std::printf("        {\n");
            for (int k = 0; k < kSlots; ++k) {
                if (k == 2 * (s.order + 1)) {
                    std::printf("            // padding\n");
                }
                print_value(single, s.v[k], k == kSlots - 1);
            }
            std::printf("        }%s\n", band == 2 ? "" : ",");
        }
        std::printf("    }%s\n", r == first + 3 ? "" : ",");
    }
    std::printf("};\n");
}

}  // namespace

int main() {
    std::printf(
        "// Generated by tools/gen_crossover.cpp; do not edit. Regenerate with\n"
        "//     gen_crossover > src/filters/crossover_tables.cpp\n"
        "// Chebyshev type I crossover bands, 0.5 dB ripple, bilinear transform with\n"
        "// pre-warped edges: low-pass to 312 Hz, band-pass 438 to 3400 Hz,\n"
        "// high-pass from 4500 Hz. Each set is a[0..N] then b[0..N], zero-padded.\n"
        "#include \"filters/crossover_tables.h\"\n"
        "\n"
        "// Design rates 32000, 44100, 48000 and 64000 Hz: the double-precision\n"
        "// design rounded to single precision.\n");
    print_table(true);
    std::printf(
        "\n"
        "// Design rates 88200, 96000, 176400 and 192000 Hz.\n");
    print_table(false);
    return 0;
}
