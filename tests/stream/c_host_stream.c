/* A C host of the streaming layer, compiled against its public header alone
 * and linked with libQuorlStream.so: odd call sizes in 16-bit and float, a
 * few changes, the latency and the queries. Exits non-zero on a failure. */
#include <math.h>
#include <stdio.h>

#include "quorl_stream.h"

/* Returns 1 from the function it is used in, so it fits only functions returning int, and a failed
   check leaves the stream undestroyed. The do/while wrapper makes it one statement, which lets it
   stand as the bare body of the range loop below. */
#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            return 1;                                                         \
        }                                                                     \
    } while (0)

int main(void) {
    /* Fields not set below stay zero; a zero block size gives the default block, as the latency
       check confirms. */
    QuorlStreamConfig config = {0};
    QuorlStream* s;
    static int16_t pcm[2 * 1000];
    static float flt[2 * 1000];
    int i, k, total = 0;
    config.sample_rate = 44100;
    config.channels = 2;
    config.engine = QUORL_STREAM_ENGINE_HEADPHONE;
    s = quorl_stream_create(&config);
    CHECK(s != NULL);
    CHECK(quorl_stream_latency(s) == QUORL_STREAM_DEFAULT_BLOCK);
    CHECK(quorl_stream_is_passthrough(s) == 0);
    CHECK(quorl_stream_set_space(s, 0.8) == QUORL_STREAM_OK);
    for (i = 0; i < 2 * 1000; ++i) {
        pcm[i] = (int16_t)(8000.0 * sin(i * 0.01));
        flt[i] = (float)(0.25 * sin(i * 0.013));
    }
    /* Sizes run 1, 4, 13, 40, 121, 364, 96 and so on. The remainder is at most 996, so k never
       passes 997 and fits the 1000-frame buffers. Both calls work in place, so each pass processes
       earlier output again. */
    for (k = 1; total < 20000; k = k * 3 % 997 + 1) {
        CHECK(quorl_stream_process_s16(s, pcm, pcm, k) == k);
        CHECK(quorl_stream_process_f32(s, flt, flt, k) == k);
        total += 2 * k;
        /* Repeated on each pass above 10000 frames, so selecting the engine already chosen has to
           be harmless. */
        if (total > 10000) quorl_stream_set_engine(s, QUORL_STREAM_ENGINE_SPEAKER);
    }
    for (i = 0; i < 2 * 1000; ++i) CHECK(flt[i] >= -1.0f && flt[i] <= 1.0f);
    CHECK(quorl_stream_set_enabled(s, 0) == QUORL_STREAM_OK);
    CHECK(quorl_stream_process_s16(s, NULL, pcm, 5) == QUORL_STREAM_EINVAL);
    CHECK(quorl_stream_late_frames(s) == 0);
    quorl_stream_destroy(s);
    quorl_stream_destroy(NULL);
    printf("stream C host: %d frames\n", total);
    return 0;
}
