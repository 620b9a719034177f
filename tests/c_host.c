/* A minimal C host: builds against the public header only, runs a few
 * blocks through both engines and a pass-through stream. */
#include <stdio.h>
#include <string.h>

#include "quorl_surround.h"

enum { FRAMES = 64 };

static int run(int32_t rate, int32_t channels, int32_t mode) {
    EffectHandle* h = process_init(NULL, rate, channels, FRAMES, mode);
    int16_t in[2 * FRAMES], out[2 * FRAMES];
    int i, block;
    if (!h) return 1;
    set_space(h, 0.5);
    set_bass(h, 0.3);
    set_defintion(h, 0.7);
    for (block = 0; block < 4; ++block) {
        for (i = 0; i < 2 * FRAMES; ++i) in[i] = (int16_t)((i * 977 + block * 131) % 20000 - 10000);
        surround_pro_in_out(h, in, out, 2 * FRAMES);
    }
    process_exit(h);
    process_exit(NULL);
    return 0;
}

int main(void) {
    if (run(48000, 2, QUORL_MODE_HEADPHONE) || run(44100, 2, QUORL_MODE_SPEAKER) ||
        run(22050, 2, 1)) {
        fprintf(stderr, "c_host: process_init failed\n");
        return 1;
    }
    printf("c_host: ok\n");
    return 0;
}
