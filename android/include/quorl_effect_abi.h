/* The Android audio effect library interface, as this project uses it.
 *
 * Declared here from the public description of the interface (the audio
 * effect library interface of the Android platform and the public
 * android.media.audiofx documentation); the NDK ships no header for it.
 * It follows
 *
 *   effect library interface 3.0 (EFFECT_LIBRARY_API_VERSION), the
 *   library-information record without the old query functions, and
 *   effect control interface 2.0 (EFFECT_CONTROL_API_VERSION), the
 *   per-effect interface with process, command, get_descriptor and
 *   process_reverse.
 *
 * Layout is the platform's C layout on the ILP32 and LP64 Android ABIs
 * (armeabi-v7a, arm64-v8a, x86, x86_64): little-endian, natural alignment,
 * no packing; the static assertions at the end pin the sizes and offsets
 * that do not depend on the pointer size. Status codes are negated Linux
 * errno values, which are the same on every Android architecture.
 *
 * Only what this library needs is declared: the device, channel and format
 * values an effect meets on an output, the command codes, and the
 * Virtualizer's parameter codes and type identifier. */
#ifndef QUORL_EFFECT_ABI_H
#define QUORL_EFFECT_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes (negated errno) ---------------------------------------- */

#define QEFFECT_OK 0
#define QEFFECT_ENOENT (-2)   /* no effect with that identifier */
#define QEFFECT_ENOMEM (-12)  /* out of memory */
#define QEFFECT_EINVAL (-22)  /* bad argument, size, pointer or value */
#define QEFFECT_ENOSYS (-38)  /* operation not possible in this state */
#define QEFFECT_ENODATA (-61) /* process: the effect is off and its tail has ended */

/* ---- Identifiers ----------------------------------------------------------- */

/* A UUID in its RFC 4122 fields; 16 bytes, 4-byte aligned. */
typedef struct effect_uuid_s {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint16_t clockSeq;
    uint8_t node[6];
} effect_uuid_t;

/* ---- Descriptor ------------------------------------------------------------ */

#define EFFECT_STRING_LEN_MAX 64

#define EFFECT_MAKE_API_VERSION(major, minor) \
    ((uint32_t)(((uint32_t)(major) << 16) | ((uint32_t)(minor) & 0xFFFFu)))
#define EFFECT_API_VERSION_MAJOR(v) ((uint32_t)(v) >> 16)
#define EFFECT_API_VERSION_MINOR(v) ((uint32_t)(v) & 0xFFFFu)

/* Version of the per-effect control interface (descriptor.apiVersion). */
#define EFFECT_CONTROL_API_VERSION EFFECT_MAKE_API_VERSION(2, 0)
/* Version of the library-information record (audio_effect_library_t.version). */
#define EFFECT_LIBRARY_API_VERSION EFFECT_MAKE_API_VERSION(3, 0)

/* descriptor.flags: bit fields. */
#define EFFECT_FLAG_TYPE_MASK 0x00000007u
#define EFFECT_FLAG_TYPE_INSERT 0x00000000u
#define EFFECT_FLAG_TYPE_AUXILIARY 0x00000001u
#define EFFECT_FLAG_TYPE_REPLACE 0x00000002u
#define EFFECT_FLAG_TYPE_PRE_PROC 0x00000003u
#define EFFECT_FLAG_TYPE_POST_PROC 0x00000004u

#define EFFECT_FLAG_INSERT_MASK 0x00000038u
#define EFFECT_FLAG_INSERT_ANY 0x00000000u
#define EFFECT_FLAG_INSERT_FIRST 0x00000008u
#define EFFECT_FLAG_INSERT_LAST 0x00000010u
#define EFFECT_FLAG_INSERT_EXCLUSIVE 0x00000018u

#define EFFECT_FLAG_VOLUME_MASK 0x000001C0u
#define EFFECT_FLAG_VOLUME_CTRL 0x00000040u    /* the effect applies the volume */
#define EFFECT_FLAG_VOLUME_IND 0x00000080u     /* the effect is told the volume */
#define EFFECT_FLAG_VOLUME_MONITOR 0x000000C0u /* told, for monitoring only */

#define EFFECT_FLAG_DEVICE_MASK 0x00000E00u
#define EFFECT_FLAG_DEVICE_IND 0x00000200u /* the effect is told the output device */

#define EFFECT_FLAG_INPUT_MASK 0x00003000u
#define EFFECT_FLAG_OUTPUT_MASK 0x0000C000u
#define EFFECT_FLAG_HW_ACC_MASK 0x00030000u

#define EFFECT_FLAG_AUDIO_MODE_MASK 0x000C0000u
#define EFFECT_FLAG_AUDIO_MODE_IND 0x00040000u /* the effect is told the audio mode */

#define EFFECT_FLAG_AUDIO_SOURCE_MASK 0x00300000u
#define EFFECT_FLAG_OFFLOAD_SUPPORTED 0x00400000u
#define EFFECT_FLAG_NO_PROCESS 0x00800000u

typedef struct effect_descriptor_s {
    effect_uuid_t type;      /* the kind of effect (a standard type or a vendor one) */
    effect_uuid_t uuid;      /* this implementation */
    uint32_t apiVersion;     /* EFFECT_CONTROL_API_VERSION */
    uint32_t flags;          /* EFFECT_FLAG_* */
    uint16_t cpuLoad;        /* units of 0.1 MIPS */
    uint16_t memoryUsage;    /* kilobytes */
    char name[EFFECT_STRING_LEN_MAX];
    char implementor[EFFECT_STRING_LEN_MAX];
} effect_descriptor_t;

/* ---- Buffers and configuration -------------------------------------------- */

typedef struct audio_buffer_s {
    size_t frameCount; /* frames, not samples */
    union {
        void* raw;
        float* f32;
        int32_t* s32;
        int16_t* s16;
        uint8_t* u8;
    };
} audio_buffer_t;

typedef int32_t (*buffer_function_t)(void* cookie, audio_buffer_t* buffer);

typedef struct buffer_provider_s {
    buffer_function_t getBuffer;
    buffer_function_t releaseBuffer;
    void* cookie;
} buffer_provider_t;

/* buffer_config_t.accessMode */
#define EFFECT_BUFFER_ACCESS_WRITE 0
#define EFFECT_BUFFER_ACCESS_READ 1
#define EFFECT_BUFFER_ACCESS_ACCUMULATE 2

/* buffer_config_t.mask: which fields of a configuration are meant */
#define EFFECT_CONFIG_BUFFER 0x0001u
#define EFFECT_CONFIG_SMP_RATE 0x0002u
#define EFFECT_CONFIG_CHANNELS 0x0004u
#define EFFECT_CONFIG_FORMAT 0x0008u
#define EFFECT_CONFIG_ACC_MODE 0x0010u
#define EFFECT_CONFIG_PROVIDER 0x0020u
#define EFFECT_CONFIG_ALL 0x003Fu

/* buffer_config_t.format (audio_format_t, PCM forms) */
#define AUDIO_FORMAT_PCM_16_BIT 0x1u
#define AUDIO_FORMAT_PCM_8_BIT 0x2u
#define AUDIO_FORMAT_PCM_32_BIT 0x3u
#define AUDIO_FORMAT_PCM_8_24_BIT 0x4u
#define AUDIO_FORMAT_PCM_FLOAT 0x5u
#define AUDIO_FORMAT_PCM_24_BIT_PACKED 0x6u

/* buffer_config_t.channels (audio_channel_mask_t, output positions) */
#define AUDIO_CHANNEL_OUT_FRONT_LEFT 0x1u
#define AUDIO_CHANNEL_OUT_FRONT_RIGHT 0x2u
#define AUDIO_CHANNEL_OUT_MONO AUDIO_CHANNEL_OUT_FRONT_LEFT
#define AUDIO_CHANNEL_OUT_STEREO (AUDIO_CHANNEL_OUT_FRONT_LEFT | AUDIO_CHANNEL_OUT_FRONT_RIGHT)

typedef struct buffer_config_s {
    audio_buffer_t buffer;            /* informative: the host's buffer and its frame count */
    uint32_t samplingRate;            /* Hz */
    uint32_t channels;                /* audio_channel_mask_t */
    buffer_provider_t bufferProvider; /* unused by this library: must be empty */
    uint8_t format;                   /* AUDIO_FORMAT_* */
    uint8_t accessMode;               /* EFFECT_BUFFER_ACCESS_* */
    uint16_t mask;                    /* EFFECT_CONFIG_* */
} buffer_config_t;

typedef struct effect_config_s {
    buffer_config_t inputCfg;
    buffer_config_t outputCfg;
} effect_config_t;

/* ---- Parameters ------------------------------------------------------------ */

/* A parameter block: a header, then `psize` bytes of parameter padded to a
 * multiple of 4, then `vsize` bytes of value. */
typedef struct effect_param_s {
    int32_t status; /* reply: the outcome of the get or set */
    uint32_t psize; /* bytes of parameter */
    uint32_t vsize; /* bytes of value (get: room for it on entry, its size on return) */
    char data[];
} effect_param_t;

/* Offset of the value in `data`: the parameter size rounded up to 4. */
#define EFFECT_PARAM_VALUE_OFFSET(psize) ((((uint32_t)(psize) + 3u) / 4u) * 4u)

/* ---- Commands -------------------------------------------------------------- */

enum effect_command_e {
    EFFECT_CMD_INIT = 0,            /* reply int32 status */
    EFFECT_CMD_SET_CONFIG = 1,      /* effect_config_t; reply int32 status */
    EFFECT_CMD_RESET = 2,           /* no data, no reply */
    EFFECT_CMD_ENABLE = 3,          /* reply int32 status */
    EFFECT_CMD_DISABLE = 4,         /* reply int32 status */
    EFFECT_CMD_SET_PARAM = 5,       /* effect_param_t; reply int32 status */
    EFFECT_CMD_SET_PARAM_DEFERRED = 6,
    EFFECT_CMD_SET_PARAM_COMMIT = 7,
    EFFECT_CMD_GET_PARAM = 8,       /* effect_param_t; reply effect_param_t + value */
    EFFECT_CMD_SET_DEVICE = 9,      /* uint32 audio_devices_t */
    EFFECT_CMD_SET_VOLUME = 10,     /* uint32[2] 8.24 fixed point; reply the same */
    EFFECT_CMD_SET_AUDIO_MODE = 11, /* int32 audio_mode_t */
    EFFECT_CMD_SET_CONFIG_REVERSE = 12,
    EFFECT_CMD_SET_INPUT_DEVICE = 13,
    EFFECT_CMD_GET_CONFIG = 14,     /* reply effect_config_t */
    EFFECT_CMD_GET_CONFIG_REVERSE = 15,
    EFFECT_CMD_GET_FEATURE_SUPPORTED_CONFIGS = 16,
    EFFECT_CMD_GET_FEATURE_CONFIG = 17,
    EFFECT_CMD_SET_FEATURE_CONFIG = 18,
    EFFECT_CMD_SET_AUDIO_SOURCE = 19,
    EFFECT_CMD_OFFLOAD = 20,
    EFFECT_CMD_DUMP = 21,
    EFFECT_CMD_FIRST_PROPRIETARY = 0x10000
};

/* ---- Output devices (audio_devices_t) ------------------------------------ */

#define AUDIO_DEVICE_NONE 0x0u
#define AUDIO_DEVICE_BIT_IN 0x80000000u /* set on every input device */
#define AUDIO_DEVICE_OUT_EARPIECE 0x1u
#define AUDIO_DEVICE_OUT_SPEAKER 0x2u
#define AUDIO_DEVICE_OUT_WIRED_HEADSET 0x4u
#define AUDIO_DEVICE_OUT_WIRED_HEADPHONE 0x8u
#define AUDIO_DEVICE_OUT_BLUETOOTH_SCO 0x10u
#define AUDIO_DEVICE_OUT_BLUETOOTH_SCO_HEADSET 0x20u
#define AUDIO_DEVICE_OUT_BLUETOOTH_SCO_CARKIT 0x40u
#define AUDIO_DEVICE_OUT_BLUETOOTH_A2DP 0x80u
#define AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES 0x100u
#define AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_SPEAKER 0x200u
#define AUDIO_DEVICE_OUT_HDMI 0x400u
#define AUDIO_DEVICE_OUT_ANLG_DOCK_HEADSET 0x800u
#define AUDIO_DEVICE_OUT_DGTL_DOCK_HEADSET 0x1000u
#define AUDIO_DEVICE_OUT_USB_ACCESSORY 0x2000u
#define AUDIO_DEVICE_OUT_USB_DEVICE 0x4000u
#define AUDIO_DEVICE_OUT_REMOTE_SUBMIX 0x8000u
#define AUDIO_DEVICE_OUT_TELEPHONY_TX 0x10000u
#define AUDIO_DEVICE_OUT_LINE 0x20000u
#define AUDIO_DEVICE_OUT_HDMI_ARC 0x40000u
#define AUDIO_DEVICE_OUT_HDMI_EARC 0x40001u
#define AUDIO_DEVICE_OUT_SPDIF 0x80000u
#define AUDIO_DEVICE_OUT_FM 0x100000u
#define AUDIO_DEVICE_OUT_AUX_LINE 0x200000u
#define AUDIO_DEVICE_OUT_SPEAKER_SAFE 0x400000u
#define AUDIO_DEVICE_OUT_IP 0x800000u
#define AUDIO_DEVICE_OUT_BUS 0x1000000u
#define AUDIO_DEVICE_OUT_PROXY 0x2000000u
#define AUDIO_DEVICE_OUT_USB_HEADSET 0x4000000u
#define AUDIO_DEVICE_OUT_HEARING_AID 0x8000000u
#define AUDIO_DEVICE_OUT_ECHO_CANCELLER 0x10000000u
#define AUDIO_DEVICE_OUT_BLE_HEADSET 0x20000000u
#define AUDIO_DEVICE_OUT_BLE_SPEAKER 0x20000001u
#define AUDIO_DEVICE_OUT_BLE_BROADCAST 0x20000002u
#define AUDIO_DEVICE_OUT_DEFAULT 0x40000000u

/* ---- Virtualizer ----------------------------------------------------------- */

/* The standard Virtualizer type: 37cc2c00-dddd-11db-8577-0002a5d5c51b. */
#define QEFFECT_UUID_TYPE_VIRTUALIZER_INIT \
    { 0x37cc2c00u, 0xdddd, 0x11db, 0x8577, { 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b } }

/* Parameter codes (int32, the first word of the parameter). */
enum virtualizer_param_e {
    VIRTUALIZER_PARAM_STRENGTH_SUPPORTED = 0,        /* get: uint32 1 or 0 */
    VIRTUALIZER_PARAM_STRENGTH = 1,                  /* get/set: int16 0..1000 */
    VIRTUALIZER_PARAM_VIRTUAL_SPEAKER_ANGLES = 2,    /* get; param + channel mask + device;
                                                        value: per channel, int32 channel,
                                                        azimuth, elevation (degrees) */
    VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE = 3, /* set: uint32 device, NONE = automatic */
    VIRTUALIZER_PARAM_VIRTUALIZATION_MODE = 4        /* get: uint32 device virtualized for */
};

/* ---- The per-effect interface and the library record ---------------------- */

struct effect_interface_s;
typedef struct effect_interface_s** effect_handle_t;

struct effect_interface_s {
    /* Processes inBuffer into outBuffer (equal frame counts; they may be the
     * same buffer). 0, or QEFFECT_ENODATA once the effect is off and done. */
    int32_t (*process)(effect_handle_t self, audio_buffer_t* inBuffer, audio_buffer_t* outBuffer);
    /* Sends a command; the reply, when the command has one, goes to
     * pReplyData with its size in *replySize (room for it on entry). */
    int32_t (*command)(effect_handle_t self, uint32_t cmdCode, uint32_t cmdSize, void* pCmdData,
                       uint32_t* replySize, void* pReplyData);
    int32_t (*get_descriptor)(effect_handle_t self, effect_descriptor_t* pDescriptor);
    /* Capture-side reference processing; null for output effects. */
    int32_t (*process_reverse)(effect_handle_t self, audio_buffer_t* inBuffer,
                               audio_buffer_t* outBuffer);
};

/* 'AELT' */
#define AUDIO_EFFECT_LIBRARY_TAG \
    ((uint32_t)(('A' << 24) | ('E' << 16) | ('L' << 8) | 'T'))

typedef struct audio_effect_library_s {
    uint32_t tag;     /* AUDIO_EFFECT_LIBRARY_TAG */
    uint32_t version; /* EFFECT_LIBRARY_API_VERSION */
    const char* name;
    const char* implementor;
    int32_t (*create_effect)(const effect_uuid_t* uuid, int32_t sessionId, int32_t ioId,
                             effect_handle_t* pHandle);
    int32_t (*release_effect)(effect_handle_t handle);
    int32_t (*get_descriptor)(const effect_uuid_t* uuid, effect_descriptor_t* pDescriptor);
} audio_effect_library_t;

/* The one data symbol an effect library exports: the audio server looks it
 * up by this name with dlsym. */
#define AUDIO_EFFECT_LIBRARY_INFO_SYM AELI
#define AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR "AELI"

#ifdef __cplusplus
}
#endif

/* Sizes and offsets that do not depend on the pointer width. */
#ifdef __cplusplus
#define QEFFECT_STATIC_ASSERT static_assert
#else
#define QEFFECT_STATIC_ASSERT _Static_assert
#endif
QEFFECT_STATIC_ASSERT(sizeof(effect_uuid_t) == 16, "effect_uuid_t is 16 bytes");
QEFFECT_STATIC_ASSERT(offsetof(effect_uuid_t, clockSeq) == 8, "clockSeq at 8");
QEFFECT_STATIC_ASSERT(offsetof(effect_uuid_t, node) == 10, "node at 10");
QEFFECT_STATIC_ASSERT(sizeof(effect_descriptor_t) == 172, "effect_descriptor_t is 172 bytes");
QEFFECT_STATIC_ASSERT(offsetof(effect_descriptor_t, apiVersion) == 32, "apiVersion at 32");
QEFFECT_STATIC_ASSERT(offsetof(effect_descriptor_t, cpuLoad) == 40, "cpuLoad at 40");
QEFFECT_STATIC_ASSERT(offsetof(effect_descriptor_t, name) == 44, "name at 44");
QEFFECT_STATIC_ASSERT(sizeof(effect_param_t) == 12, "effect_param_t header is 12 bytes");
QEFFECT_STATIC_ASSERT(sizeof(buffer_config_t) ==
                          sizeof(audio_buffer_t) + 8 + sizeof(buffer_provider_t) + 4 +
                              (sizeof(void*) == 8 ? 4 : 0),
                      "buffer_config_t has the platform's layout");

#endif /* QUORL_EFFECT_ABI_H */
