// Plain reference forms of the two engine graphs, written step by step from
// the exported kernels. The library's own graphs may fuse and reorder work
// for speed; they must give the same bits as these.
#ifndef SUR_TEST_REFERENCE_GRAPHS_H
#define SUR_TEST_REFERENCE_GRAPHS_H

#include "headphone/headphone_engine.h"
#include "speaker/speaker_engine.h"

namespace refgraph {

void headphone(HeadphoneEngine* e, float* left, float* right);
void speaker(SpeakerEngine* e, float* left, float* right);

void headphone_in_out(HeadphoneEngine* e, const int16_t* in, int16_t* out, int32_t count);
void speaker_in_out(SpeakerEngine* e, const int16_t* in, int16_t* out, int32_t count);

}  // namespace refgraph

#endif
