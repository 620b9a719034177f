/* The few declarations of qemu's TCG plugin interface (API version 1, as in
 * qemu-user 7.2) that the instruction counter uses. qemu resolves these
 * functions in its own executable when it loads the plugin; the plugin
 * exports qemu_plugin_version and qemu_plugin_install. */
#ifndef ICOUNT_QEMU_PLUGIN_API_H
#define ICOUNT_QEMU_PLUGIN_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define ICOUNT_PLUGIN_EXPORT __attribute__((visibility("default")))
#define ICOUNT_PLUGIN_API_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t qemu_plugin_id_t;

/* What qemu tells the plugin about itself at install time. */
typedef struct qemu_info_t {
    const char* target_name;
    struct {
        int min;
        int cur;
    } version;
    bool system_emulation;
    union {
        struct {
            int smp_vcpus;
            int max_vcpus;
        } system;
    };
} qemu_info_t;

/* Opaque: a translation block and one guest instruction in it. */
struct qemu_plugin_tb;
struct qemu_plugin_insn;

/* The one inline operation: *ptr += imm, as generated code, no call. */
enum qemu_plugin_op {
    QEMU_PLUGIN_INLINE_ADD_U64,
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb,
                                    void* userdata);

size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);

void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn* insn,
                                                enum qemu_plugin_op op, void* ptr, uint64_t imm);


/* Entry points the plugin provides. */
ICOUNT_PLUGIN_EXPORT extern int qemu_plugin_version;
ICOUNT_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                             int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
