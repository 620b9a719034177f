/* Counts the guest instructions a program executes under qemu-user.
 *
 *   qemu-arm -plugin ./libinsn_count_plugin.so,out=count.txt ./program
 *
 * Every translated instruction gets an inline "add 1" to one 64-bit counter
 * (generated code, no call), so the count is exact whatever the program
 * does; at exit the total is written as "insns N" to the file named by out=,
 * or to standard error without it. Options:
 *
 *   out=FILE       where the total goes
 *   mode=tb        one inline add of the block's length per translated block
 *                  instead of one per instruction (faster; over-counts a block
 *                  left half way by a fault)
 *   profile=FILE   also writes, per translated block, "start_address
 *                  instructions executions" (hexadecimal address), for
 *                  attributing the count to functions by address range
 *
 * The program is expected to run on one thread: the counters are plain
 * adds, not atomics. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu_plugin_api.h"

ICOUNT_PLUGIN_EXPORT int qemu_plugin_version = ICOUNT_PLUGIN_API_VERSION;

/* One translated block of the profile; records are never freed or moved
 * while the program runs, because generated code adds to `executions`. */
struct block_record {
    uint64_t executions;
    uint64_t vaddr;
    uint64_t insns;
    struct block_record* next;
};

static uint64_t total_insns;
static int per_block;
static char* out_path;
static char* profile_path;
static struct block_record* records;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    if (per_block) {
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &total_insns, n);
    } else {
        for (size_t i = 0; i < n; ++i)
            qemu_plugin_register_vcpu_insn_exec_inline(qemu_plugin_tb_get_insn(tb, i),
                                                       QEMU_PLUGIN_INLINE_ADD_U64, &total_insns, 1);
    }
    if (profile_path) {
        struct block_record* r = calloc(1, sizeof *r);
        if (!r) return; /* the profile misses this block; the total does not */
        r->vaddr = qemu_plugin_tb_vaddr(tb);
        r->insns = n;
        r->next = records;
        records = r;
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &r->executions, 1);
    }
}

static void on_program_exit(qemu_plugin_id_t id, void* userdata) {
    (void)id;
    (void)userdata;
    char line[64];
    snprintf(line, sizeof line, "insns %llu\n", (unsigned long long)total_insns);
    if (out_path) {
        FILE* f = fopen(out_path, "w");
        if (f) {
            fputs(line, f);
            fclose(f);
        } else {
            fprintf(stderr, "insn_count_plugin: cannot write %s\n", out_path);
        }
    } else {
        fputs(line, stderr);
    }
    if (profile_path) {
        FILE* f = fopen(profile_path, "w");
        if (!f) {
            fprintf(stderr, "insn_count_plugin: cannot write %s\n", profile_path);
            return;
        }
        for (const struct block_record* r = records; r; r = r->next)
            if (r->executions)
                fprintf(f, "%llx %llu %llu\n", (unsigned long long)r->vaddr,
                        (unsigned long long)r->insns, (unsigned long long)r->executions);
        fclose(f);
    }
}

static int take_value(const char* arg, const char* key, char** value) {
    const size_t k = strlen(key);
    if (strncmp(arg, key, k) != 0 || arg[k] != '=') return 0;
    *value = strdup(arg + k + 1);
    return 1;
}

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        char* mode = NULL;
        if (take_value(argv[i], "out", &out_path) || take_value(argv[i], "profile", &profile_path))
            continue;
        if (take_value(argv[i], "mode", &mode)) {
            const int ok = strcmp(mode, "insn") == 0 || strcmp(mode, "tb") == 0;
            per_block = strcmp(mode, "tb") == 0;
            free(mode);
            if (ok) continue;
        }
        fprintf(stderr, "insn_count_plugin: unknown option '%s' (out=, profile=, mode=insn|tb)\n",
                argv[i]);
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_program_exit, NULL);
    return 0;
}
