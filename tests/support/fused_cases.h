// The cases of the fused-pass tests, from tables: each case is a stream
// rate, a block length, how many blocks run, the material's amplitude (music
// level down to subnormal) and the seed of its noise. Every pass is checked
// in both vector widths on every host.
#ifndef SUR_TEST_FUSED_CASES_H
#define SUR_TEST_FUSED_CASES_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "base/cpu_dispatch.h"

namespace fused {

struct Case {
    int32_t rate;
    int32_t n;
    int blocks;
    float amplitude;
    uint64_t seed;
};

// The block lengths the passes are checked at: the shortest blocks, around
// the vector and chunk widths, and a little over 256 frames.
constexpr int32_t kLengths[] = {1, 2, 3, 5, 7, 16, 63, 64, 255, 256, 257};

// `base` at every block length of `lengths` (the seed advanced by the
// length), then the `extra` cases.
template <size_t N>
std::vector<Case> at_lengths(Case base, const int32_t (&lengths)[N],
                             std::initializer_list<Case> extra = {}) {
    std::vector<Case> cases;
    for (int32_t n : lengths)
        cases.push_back(
            Case{base.rate, n, base.blocks, base.amplitude, base.seed + static_cast<uint64_t>(n)});
    cases.insert(cases.end(), extra.begin(), extra.end());
    return cases;
}

// The two forms of a pass: the one every processor takes (four lanes), and
// the dispatched one, which takes eight lanes where wide_lanes() (elsewhere
// it is the four-lane form again).
enum class Width { narrow, dispatched };
constexpr Width kWidths[] = {Width::dispatched, Width::narrow};

inline const char* width_name(Width w) {
    if (w == Width::narrow) return "four lanes";
    return sur::wide_lanes() ? "eight lanes" : "dispatched (four lanes here)";
}

}  // namespace fused

#endif
