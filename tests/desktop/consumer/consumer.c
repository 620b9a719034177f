/* A program built against an installed Quorl Surround: both libraries
 * through their public headers. Prints what it found and exits 0 when the
 * block library and the streaming layer both process a tone. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quorl_stream.h"
#include "quorl_surround.h"

/* Sends one 440 Hz tone first through the block library in a single call, then through the
   streaming layer in short chunks. Both write to the same out buffer, so the first result has to
   be judged before the stream overwrites it. Any failed creation ends the run with 1. */
int main(void) {
    enum { kFrames = 1024 };
    static int16_t in[2 * kFrames], out[2 * kFrames];
    for (int i = 0; i < kFrames; ++i) {
        const double s = 8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * i / 48000.0);
        /* The right channel is the left with its sign turned. */
        in[2 * i] = (int16_t)s;
        in[2 * i + 1] = (int16_t)(-s);
    }
    EffectHandle* h = process_init(NULL, 48000, 2, kFrames, QUORL_MODE_HEADPHONE);
    if (h == NULL) {
        fprintf(stderr, "process_init failed\n");
        return 1;
    }
    set_space(h, 0.8);
    surround_pro_in_out(h, in, out, 2 * kFrames);
    process_exit(h);
    /* Must come before the stream loop, which reuses out. */
    int changed = memcmp(in, out, sizeof in) != 0;

    QuorlStreamConfig config;
    memset(&config, 0, sizeof config);
    config.sample_rate = 48000;
    config.channels = 2;
    config.engine = QUORL_STREAM_ENGINE_SPEAKER;
    QuorlStream* stream = quorl_stream_create(&config);
    if (stream == NULL) {
        fprintf(stderr, "quorl_stream_create failed\n");
        return 1;
    }
    int32_t done = 0;
    for (int32_t at = 0; at < kFrames; at += 100) {
        /* Gives ten chunks of 100 frames and a last one of 24, so done must reach 1024. */
        const int32_t n = kFrames - at < 100 ? kFrames - at : 100;
        done += quorl_stream_process_s16(stream, in + 2 * at, out + 2 * at, n);
    }
    const int32_t latency = quorl_stream_latency(stream);
    quorl_stream_destroy(stream);
    printf("quorl consumer: block library %s, stream processed %d frames, latency %d\n",
           changed ? "processed" : "did NOT process", (int)done, (int)latency);
    return changed && done == kFrames && latency == QUORL_STREAM_DEFAULT_BLOCK ? 0 : 1;
}
