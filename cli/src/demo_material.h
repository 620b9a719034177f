// Built-in stereo demo material, synthesised in code: a drum-and-bass
// phrase panned left and a sung vowel panned right.
#ifndef QUORL_CLI_DEMO_MATERIAL_H
#define QUORL_CLI_DEMO_MATERIAL_H

#include <cstdint>
#include <vector>

namespace qcli {

constexpr double kDemoSeconds = 8.0;

// Interleaved stereo, kDemoSeconds long at `sample_rate`, peak -6 dBFS:
// four bars at 120 bpm of kick, snare-like noise bursts, closed hi-hat and
// a filtered saw bass line (panned 50% left), and a voice-like tone (a
// harmonic series shaped by three vowel formants, with vibrato) singing
// one note a bar (panned 50% right). The same samples on every run.
std::vector<int16_t> demo_material(int32_t sample_rate);

}  // namespace qcli

#endif
