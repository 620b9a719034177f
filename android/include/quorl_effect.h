/* Quorl Surround as an Android audio effect: what an integrator or a vendor
 * application needs beyond the platform's Virtualizer interface.
 *
 * libquorl_effect.so is an effect library of the platform's legacy
 * interface (quorl_effect_abi.h) with one effect, of the standard
 * Virtualizer type, under the implementation UUID below. Apps drive it with
 * android.media.audiofx.Virtualizer (strength, virtualization mode, speaker
 * angles); the vendor parameters below reach the two other controls
 * through AudioEffect.setParameter / getParameter on the same effect. */
#ifndef QUORL_EFFECT_H
#define QUORL_EFFECT_H

/* Implementation UUID: 4eb74c75-037a-4396-a536-b71380572d85. */
#define QUORL_EFFECT_UUID_STRING "4eb74c75-037a-4396-a536-b71380572d85"
#define QUORL_EFFECT_UUID_INIT \
    { 0x4eb74c75u, 0x037a, 0x4396, 0xa536, { 0xb7, 0x13, 0x80, 0x57, 0x2d, 0x85 } }

#define QUORL_EFFECT_NAME "Quorl Surround Virtualizer"
#define QUORL_EFFECT_IMPLEMENTOR "Quorl Audio"
#define QUORL_EFFECT_LIBRARY_NAME "Quorl Surround effect library"

/* Vendor parameters: the parameter is one int32 code; the value an int16
 * in per mille, 0..1000, read back exactly as set (values outside that
 * range are refused with the status QEFFECT_EINVAL and change nothing). */
#define QUORL_VIRTUALIZER_PARAM_BASS 0x51530001       /* harmonics level, 0..+10 dB */
#define QUORL_VIRTUALIZER_PARAM_DEFINITION 0x51530002 /* treble shelf gain */
/* Read only, value int32: the effect's delay in frames (0 when the host
 * calls with the frame count it configured, the internal block otherwise;
 * see README). */
#define QUORL_VIRTUALIZER_PARAM_LATENCY_FRAMES 0x51530003

/* Values set by creation and by EFFECT_CMD_INIT, per mille. */
#define QUORL_EFFECT_DEFAULT_STRENGTH 500
#define QUORL_EFFECT_DEFAULT_BASS 461
#define QUORL_EFFECT_DEFAULT_DEFINITION 500

/* Internal block of a host that does not configure its frame count (or
 * configures one outside QUORL_STREAM_MIN_BLOCK..QUORL_STREAM_MAX_BLOCK). */
#define QUORL_EFFECT_FALLBACK_BLOCK 256

#endif /* QUORL_EFFECT_H */
