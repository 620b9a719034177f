#!/usr/bin/env python3
"""Writes the seed corpus of the harnesses into fuzz/corpus/<harness>/.

Each seed spells out the fields the harness reads, in the layouts documented
at the top of fuzz_api.cpp, fuzz_blocks.cpp and fuzz_alloc.cpp. The output is
deterministic; run it again after changing a layout, and commit the result.

    python3 fuzz/make_corpus.py
"""
import math
import os
import shutil
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def f32(v):
    return struct.pack("<f", v)


def f64(v):
    return struct.pack("<d", v)


# ---------------------------------------------------------------- fuzz_api

API_RATES = [48000, 44100, 32000, 96000, 192000, 88200, 64000, 0, -1, -2**31, 2**31 - 1,
             31999, 44099, 47999, 63999, 88199, 95999, 176399, 176400, 191999, 384000,
             8000, 22050, 16000]
SPECIAL = ["nan", "-nan", "inf", "-inf", "max", "-max", "min", "denorm", "-denorm", 0.0, -0.0,
           0.5, 1.0, 2.0, -1.0, 10.0, 30.0, 38.5, 60.0, 62.0, 65.0, 70.0, 77.0, 77.9, 78.0, 96.3,
           100.0, 1e6, 1e300, -1e300, 0.52, 0.53, 0.525, -100.0, 1e-300]
FRAME_EDGES = {0: 230, -1: 231, -2**31: 232, 2**31 - 1: 233, (2**31 - 1) // 22: 234,
               1 << 24: 235, 1 << 28: 236, 48806447: 237, 59652324: 238}


def api_header(mode, rate, frames, channels=2, wild_previous=False):
    mode_sel = 1 if mode == 1 else 0
    if rate in API_RATES:
        rate_fields = u8(API_RATES.index(rate)) + i32(0)
    else:
        rate_fields = u8(254) + i32(rate)
    if channels == 2:
        ch_fields = u8(0) + i32(0)
    else:
        ch_fields = u8(255) + i32(channels)
    if 1 <= frames <= 256:
        fr_fields = u8(0) + i32(frames - 1)
    elif 1 <= frames <= 2048:
        fr_fields = u8(150) + i32(frames - 1)
    elif 1 <= frames <= 65536:
        fr_fields = u8(215) + i32(frames - 1)
    elif frames in FRAME_EDGES:
        fr_fields = u8(FRAME_EDGES[frames]) + i32(0)
    else:
        fr_fields = u8(239) + i32(frames)
    return u8(mode_sel) + i32(1 if wild_previous else 0) + rate_fields + ch_fields + fr_fields


# count kinds (count_sel % 12)
FULL, SHORT_EVEN, ODD, ANY_SHORT, ONE_OVER, SEVERAL, ZERO, NEGATIVE, MIN, ANY = 0, 3, 4, 5, 6, 7, 8, 9, 10, 11
# signal kinds (flags bits 1..3)
BYTES, SILENCE, SQUARE, ALTERNATING, NOISE, BASS_SIDE, CLICKS, QUIET = range(8)


def block(count_kind=FULL, raw=0, signal=BASS_SIDE, in_place=False, pcm=b""):
    flags = (signal << 1) | (1 if in_place else 0)
    return u8(0) + u8(count_kind) + u16(raw) + u8(flags) + pcm


def setter(which, value):
    """which: 'space', 'bass' or 'definition'; value: float in about -0.1..1.1
    (encoded by the in-range mapping) or one of SPECIAL."""
    op = {"space": 4, "bass": 5, "definition": 6}[which]
    if isinstance(value, str) or value in SPECIAL and not (-0.1 <= value <= 1.1):
        return u8(op) + u8(70 + SPECIAL.index(value)) + f64(0.0)
    bits = round((value + 0.1) / 1.2 * 65535)
    return u8(op) + u8(128) + struct.pack("<Q", bits)


def raw_setter(which, value):
    op = {"space": 4, "bass": 5, "definition": 6}[which]
    return u8(op) + u8(0) + f64(value)


def controls(space, bass, definition):
    return u8(7) + u16(int(space * 65535)) + u16(int(bass * 65535)) + u16(int(definition * 65535))


def api_seeds():
    s = {}
    s["headphone_48k_256"] = (api_header(1, 48000, 256) + block() + setter("space", 0.5) + block()
                              + setter("definition", 0.9) + block(signal=NOISE) + block())
    s["speaker_44k_128_counts"] = (api_header(0, 44100, 128) + block() + block(SHORT_EVEN, 5)
                                   + block(ODD) + block(ANY_SHORT, 77) + block(ONE_OVER)
                                   + block(SEVERAL, 3) + block(ZERO) + block(NEGATIVE, 9)
                                   + block(MIN) + block(ANY, 300) + block())
    s["headphone_96k_1"] = api_header(1, 96000, 1) + block() * 6 + block(SEVERAL, 2) + block(ODD)
    s["speaker_192k_in_place"] = (api_header(0, 192000, 64) + block(in_place=True)
                                  + block(signal=SQUARE, in_place=True)
                                  + block(SHORT_EVEN, 3, ALTERNATING, True))
    s["headphone_32k_clicks"] = (api_header(1, 32000, 480) + block(signal=CLICKS)
                                 + block(signal=SQUARE) + block(signal=SILENCE) + block())
    s["speaker_88199"] = api_header(0, 88199, 100) + block() + block(ODD) + block()
    s["headphone_88200"] = api_header(1, 88200, 100) + block() + block(ODD) + block()
    s["headphone_176400_raw_pcm"] = (api_header(1, 176400, 16)
                                     + block(signal=BYTES, pcm=b"".join(
                                         struct.pack("<h", int(30000 * math.sin(i * 0.3)))
                                         for i in range(32)))
                                     + block())
    s["inactive_16k"] = api_header(1, 16000, 64) + block() + block(ODD) + block(ZERO) + block(NEGATIVE)
    s["inactive_mono"] = api_header(0, 48000, 64, channels=1) + block() + block(SEVERAL, 1)
    s["inactive_six_channels"] = api_header(1, 44100, 32, channels=6) + block(in_place=True)
    s["inactive_rate_zero"] = (api_header(0, 0, 32) + setter("definition", 1.0)
                               + setter("space", "nan") + block())
    s["negative_rate"] = api_header(1, -1, 32) + setter("definition", 0.1) + block()
    s["frames_zero"] = api_header(1, 48000, 0)
    s["frames_negative"] = api_header(0, 48000, -1)
    s["frames_min"] = api_header(1, 44100, -2**31)
    s["frames_max_active"] = api_header(1, 48000, 2**31 - 1)
    s["frames_max_inactive"] = api_header(0, 8000, 2**31 - 1) + block() + block(ODD)
    s["frames_2_24_speaker"] = api_header(0, 96000, 1 << 24)
    s["frames_2048"] = api_header(0, 48000, 2048) + block() + block(SHORT_EVEN, 1000)
    s["huge_rate"] = api_header(1, 182806501, 1)
    s["rate_max"] = api_header(0, 2**31 - 1, 4) + block()
    s["rate_1mhz"] = api_header(0, 1000000, 64) + block() + block()
    s["non_finite_controls"] = (api_header(1, 48000, 128) + block()
                                + b"".join(setter(w, v) for w in ("space", "bass", "definition")
                                           for v in ("nan", "inf", "-inf", "max", 1e300, "denorm",
                                                     -0.0, 1e6))
                                + block() + block())
    s["non_finite_controls_speaker"] = (api_header(0, 44100, 128) + block()
                                        + b"".join(setter(w, v) for w in ("space", "bass", "definition")
                                                   for v in ("nan", "-inf", "max", "-denorm", 1e300))
                                        + block() + block())
    # Finite controls far outside 0..1.
    for w in ("space", "bass", "definition"):
        for mode, name in ((1, "headphone"), (0, "speaker")):
            s["large_%s_%s" % (w, name)] = (api_header(mode, 48000, 128) + block()
                                            + setter(w, 70.0) + block() + setter(w, 77.0)
                                            + block() + setter(w, 0.5) + block() + block())
    s["definition_sweep"] = (api_header(1, 44100, 64) + b"".join(
        setter("definition", 0.45 + 0.01 * k) + block() for k in range(12)))
    s["definition_sweep_speaker"] = (api_header(0, 96000, 64) + b"".join(
        setter("definition", 1.05 - 0.1 * k) + block() for k in range(11)))
    s["all_controls"] = (api_header(1, 192000, 32) + controls(0.1, 0.9, 0.3) + block()
                         + controls(1.0, 1.0, 1.0) + block(signal=SQUARE) + controls(0, 0, 0) + block())
    s["raw_doubles"] = (api_header(0, 32000, 40) + raw_setter("space", -3.5) + raw_setter("bass", 5.0)
                        + raw_setter("definition", -2.0) + block() + block(signal=NOISE))
    s["wild_previous"] = api_header(1, 48000, 64, wild_previous=True) + block() + block(ODD)
    s["wild_previous_inactive"] = api_header(0, 22050, 64, wild_previous=True) + block()
    s["mode_other"] = u8(240 + 2) + i32(0) + api_header(1, 48000, 8)[5:] + block()  # mode 2
    return s


# ------------------------------------------------------------- fuzz_blocks

def blocks_seeds():
    s = {}
    for band in range(3):
        for rate in (48000, 96000, 44100, 32000, 192000):
            s["bands_%d_%d" % (band, rate)] = (u8(0) + u8(band & 1) + i32(rate) + u8(band)
                                               + u16(255) + u8(3) + u8(0))
    s["bands_in_place_88199"] = u8(0) + u8(4) + i32(88199) + u8(1) + u16(63) + u8(2) + u8(1)
    s["bands_rate_zero"] = u8(0) + u8(0) + i32(0) + u8(2) + u16(16) + u8(1) + u8(5)
    s["bands_bad_band"] = u8(0) + u8(0x30) + i32(48000) + u8(3)
    coeffs = b"".join(u16(int(v * 16384) & 0xFFFF) + u16(int(w * 16384) & 0xFFFF)
                      for v, w in ((1, 0.2), (-1.5, 0.4), (0.6, 0.2)))
    s["custom_order2"] = u8(1) + u8(0) + u8(0) + u16(99) + coeffs + u8(2) + u8(0)
    s["custom_double_order3"] = (u8(1) + u8(1) + u8(2) + u16(17) + coeffs
                                 + u16(0) + u16(4000) + u8(1) + u8(3) + u8(0))
    for which in range(4):
        for t in range(3):
            s["designer_%d_type%d" % (which, t)] = (u8(2) + u8(which) + u8(2) + i32(0) + u8(50)
                                                    + f32(0) + u8(150) + f32(0) + u8(40) + f32(0)
                                                    + u8(t) + i32(0) + u16(127) + u8(0x41))
    s["designer_gain0"] = (u8(2) + u8(3) + u8(0) + i32(0) + u8(90) + f32(0) + u8(0) + f32(0)
                           + u8(60) + f32(0) + u8(1) + i32(0) + u16(31) + u8(2))
    s["designer_type7"] = (u8(2) + u8(0) + u8(1) + i32(0) + u8(90) + f32(0) + u8(0) + f32(0)
                           + u8(60) + f32(0) + u8(230) + i32(7) + u16(8) + u8(0))
    s["designer_nyquist"] = (u8(2) + u8(3) + u8(255) + i32(0) + u8(255) + f32(24000.0) + u8(255)
                             + f32(1e30) + u8(255) + f32(0.0) + u8(2) + i32(0) + u16(5) + u8(1))
    # Delay lines: block delay of each length relation, comb, lowered length.
    for ms, name in ((100, "long"), (1, "short")):
        ops = (u8(10) + u16(64) + u8(150) + u16(64) + u8(10) + u16(0) + u8(150) + u16(600)
               + u8(245) + u16(3) + u8(10) + u16(32))
        s["delay_%s" % name] = (u8(3) + u8(0) + u8(0) + f32(0) + u16(ms) + u8(100) + f32(0)
                                + u8(2) + i32(0) + u8(5) + ops)
        s["spk_delay_%s" % name] = (u8(3) + u8(1) + u8(0) + f32(0) + u16(ms) + u8(20) + f32(0)
                                    + u8(1) + i32(0) + u8(5) + ops)
    s["comb"] = (u8(3) + u8(2) + u8(0) + f32(0) + u16(12) + u8(120) + f32(0) + u8(2) + i32(0)
                 + u8(4) + u8(0) + u16(50) + u8(3) + u16(1) + u8(5) + u16(699) + u8(9) + u16(7))
    s["delay_negative"] = u8(3) + u8(0) + u8(235) + f32(0) + u8(10) + f32(0) + u8(0) + i32(0)
    s["delay_huge"] = u8(3) + u8(0) + u8(255) + f32(1e9) + u8(10) + f32(0) + u8(255) + i32(2**31 - 1)
    s["allpass_1"] = (u8(4) + u8(210) + i32(0) + u8(200) + f32(0) + u8(3)
                      + u8(0) + u16(63) + u8(1) + u16(64) + u8(6) + u16(1))
    s["allpass_long"] = (u8(4) + u8(0) + i32(40) + u8(100) + f32(0) + u8(4)
                         + u8(0) + u16(10) + u8(3) + u16(100) + u8(8) + u16(30) + u8(2) + u16(41))
    s["allpass_zero"] = u8(4) + u8(220) + i32(0) + u8(10) + f32(0)
    s["allpass_huge"] = u8(4) + u8(255) + i32(2**31 - 1) + u8(10) + f32(0)
    for spk in (0, 1):
        s["limiter_%d" % spk] = (u8(5) + u8(spk) + u8(0) + f32(0) + u8(spk) + i32(0) + u8(4)
                                 + u8(2) + u16(255) + u8(0) + u16(100) + u8(240) + u16(0)
                                 + u8(3) + u16(699))
        s["soft_clipper_%d" % spk] = u8(6) + u8(spk) + u8(2) + u16(63)
        s["harmonics_%d" % spk] = (u8(7) + u8(spk) + u8(0) + i32(0) + u8(0) + u16(127) + u8(3)
                                   + u8(0) + u8(2) + u8(3))
    s["limiter_96k_loud"] = (u8(5) + u8(0) + u8(128) + f32(0) + u8(3) + i32(0) + u8(2)
                             + u8(3) + u16(500) + u8(2) + u16(500))
    s["soft_clipper_scaled"] = (u8(6) + u8(0x0F) + u8(200) + f32(1e-3) + u8(100) + f32(0)
                                + u8(3) + u16(4))
    s["soft_clipper_zero_count"] = u8(6) + u8(0) + u8(235) + u16(0)
    s["harmonics_zero_frames"] = u8(7) + u8(0) + u8(0) + i32(0) + u8(235) + u16(0) + u8(1) + u8(0)
    for k in range(13):
        s["mixing_%02d" % k] = (u8(8) + u8(k) + u8(k & 1) + u16(100 + k)
                                + b"".join(u8(40 + 20 * j) + f32(0) for j in range(4)))
        s["mixing_%02d_n1" % k] = (u8(8) + u8(k) + u8(0) + u16(0)
                                   + b"".join(u8(100) + f32(0) for j in range(4)))
    return s


# -------------------------------------------------------------- fuzz_alloc

ALLOC_RATES = [48000, 44100, 32000, 96000, 192000, 88200, 64000, 176400, 88199, 16000]


def alloc_header(mode, rate, frames, construct_fail, channels=2):
    return (u8(1 if mode == 1 else 0) + u8(ALLOC_RATES.index(rate)) + u8(0 if channels == 2 else 250)
            + u16(frames - 1) + u16(construct_fail))


def alloc_block(signal=0):
    return u8(0) + u8(signal)


def alloc_definition(value, fail):
    """fail: 0 none, k >= 1 fails the k-th calloc of the redesign (1..8)."""
    v = round((value + 0.2) / 1.4 * 65535)
    return u8(1) + u16(v) + u8(0 if fail == 0 else fail - 1 + 8)


def alloc_seeds():
    s = {}
    for mode, name in ((1, "headphone"), (0, "speaker")):
        for k in (0, 1, 2, 3, 10, 40, 90, 200):
            s["%s_construct_fail_%d" % (name, k)] = (alloc_header(mode, 48000, 64, k)
                                                     + alloc_block() + alloc_block(1))
        ops = b""
        for j, v in enumerate((0.9, 0.1, 0.5, 1.0, 0.0, 0.75)):
            ops += alloc_definition(v, 1 + j % 5) + alloc_block(j) + alloc_definition(v, 0)
            ops += alloc_block(j + 1)
        s["%s_redesign_failures" % name] = alloc_header(mode, 44100, 100, 0) + ops
        s["%s_96k_redesign" % name] = (alloc_header(mode, 96000, 32, 0) + alloc_block()
                                       + u8(3) + u16(60000) + u8(0) + alloc_block()
                                       + u8(3) + u16(100) + u8(2) + alloc_block()
                                       + u8(2) + u16(1000) + u16(50000) + alloc_block())
    s["inactive_fail"] = alloc_header(1, 16000, 10, 2) + alloc_definition(1.0, 1) + alloc_block()
    s["mono_fail"] = alloc_header(0, 48000, 10, 1, channels=1) + alloc_block()
    return s


# -------------------------------------------------------------- fuzz_graph

GRAPH_RATES = [32000, 44100, 48000, 64000, 88199, 88200, 96000, 176400, 192000, 384000,
               44099, 47999, 63999, 95999, 176399, 191999]


def graph_header(mode, rate, frames):
    if frames <= 256:
        fr = frames - 1
    else:
        fr = 0x8000 + ((frames - 1 - 0x8000) % 2048)
        assert 1 + fr % 2048 == frames
    return u8(1 if mode == 1 else 0) + u8(GRAPH_RATES.index(rate)) + i32(0) + u16(fr)


def graph_block(count_kind=0, raw=0, signal=0):
    return u8(0) + u8(count_kind) + u16(raw) + u8(signal)


def graph_control(which, value, special=0):
    return u8(2) + u8(which) + u16(round((value + 0.5) / 2.0 * 65535)) + u8(special)


def graph_seeds():
    s = {}
    for mode, name in ((1, "headphone"), (0, "speaker")):
        for rate, frames in ((48000, 256), (44100, 441), (32000, 1), (96000, 1024), (192000, 2048),
                             (88199, 37), (88200, 37), (64000, 2), (384000, 100),
                             (176400, 480)):
            ops = (graph_block(signal=3) + graph_control(0, 0.9) + graph_block(3, 7, 0)
                   + graph_control(2, 1.0) + graph_block(4, 99, 1) + graph_control(1, 0.2)
                   + graph_block(5, 2, 3) + graph_block(6, 0, 4) + graph_block(signal=5)
                   + u8(3) + u8(2) + graph_control(2, 0.0) + graph_block(7, 300, 0))
            s["%s_%d_%d" % (name, rate, frames)] = graph_header(mode, rate, frames) + ops
        s["%s_special_controls" % name] = (graph_header(mode, 48000, 128) + graph_block(signal=3)
                                           + graph_control(0, 0, 255) + graph_control(1, 0, 254)
                                           + graph_control(2, 0, 253) + graph_block(signal=1)
                                           + u8(3) + u8(0))
    return s


# ------------------------------------------------------------- fuzz_stream
# Header: u8 rate_sel, u16 rate_raw, u8 channels_sel, u8 engine, u16 block_sel,
# u8 latency_sel. Rate index: 0 22050, 1 32000, 2 44100, 3 48000, 4 96000,
# 5 192000, 8 raw.


def stream_header(rate_index, engine, block=0, latency=0, channels_sel=0, rate_raw=0):
    if block == 0:
        block_sel = 0
    elif block < 80:
        block_sel = 1 + 4 * (block - 16)
    else:
        block_sel = 2 + 4 * (block - 16)
    return (u8(rate_index) + u16(rate_raw) + u8(channels_sel) + u8(engine) + u16(block_sel)
            + u8(latency))


def stream_call(frames, use_float=False, in_place=False, wild=False, seed=1):
    flags = (1 if use_float else 0) | (2 if in_place else 0) | (4 if wild else 0)
    return u8(0) + u16(frames) + u8(flags) + u8(seed)


def stream_control(which, value):  # which: 0 space, 1 bass, 2 definition
    return u8(3 + which) + u16(int(round((value + 0.2) * 40000)))


def stream_seeds():
    seeds = {}
    calls = b"".join(stream_call(n, seed=i) for i, n in enumerate([256, 1, 7, 300, 0, 1000, 100]))
    seeds["exact_48k_headphone"] = stream_header(3, 1) + calls
    seeds["exact_44k_speaker_block100"] = stream_header(2, 0, block=100) + calls
    seeds["exact_set_before_start"] = (stream_header(4, 1, block=64) + stream_control(0, 0.9)
                                       + stream_control(2, 0.1) + stream_control(2, 0.6)
                                       + stream_control(1, 0.3) + calls)
    seeds["zero_latency_whole"] = (stream_header(3, 0, block=32, latency=1)
                                   + b"".join(stream_call(n) for n in [32, 64, 0, 96]))
    seeds["zero_latency_late"] = (stream_header(1, 1, block=64, latency=1)
                                  + b"".join(stream_call(n) for n in [64, 10, 54, 30]))
    seeds["float_wild"] = (stream_header(3, 1) + stream_call(500, use_float=True, wild=True)
                           + stream_call(300, use_float=True, in_place=True, wild=True))
    seeds["changes"] = (stream_header(5, 1, block=128) + stream_call(700)
                        + stream_control(0, 1.0) + stream_call(900, use_float=True)
                        + u8(6) + u8(0) + stream_call(2000) + stream_control(1, 0.0)
                        + u8(7) + u8(0) + stream_call(2500, in_place=True) + u8(7) + u8(1)
                        + stream_call(2500) + u8(7) + u8(4) + u8(88) + stream_call(600)
                        + u8(7) + u8(6) + stream_call(300))
    seeds["passthrough_22k"] = (stream_header(0, 1) + stream_call(300)
                                + stream_call(200, use_float=True, wild=True))
    seeds["passthrough_mono"] = stream_header(3, 1, channels_sel=3) + stream_call(333)
    seeds["passthrough_six"] = (stream_header(3, 0, channels_sel=4)
                                + stream_call(100, use_float=True, in_place=True))
    seeds["bad_block"] = stream_header(3, 1) [:5] + u16(3) + u8(0)
    seeds["bad_latency"] = stream_header(3, 1, latency=2)
    seeds["bad_channels"] = stream_header(3, 1, channels_sel=5)
    seeds["raw_rate"] = stream_header(8, 1, rate_raw=11025) + stream_call(400)
    seeds["non_finite_control"] = stream_header(3, 1) + u8(3) + u16(0xFFFF) + stream_call(300)
    return seeds


def write(harness, seeds):
    d = os.path.join(ROOT, harness)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    print("%-12s %3d seeds, %6d bytes" % (harness, len(seeds), sum(len(v) for v in seeds.values())))


def main():
    write("fuzz_api", api_seeds())
    write("fuzz_blocks", blocks_seeds())
    write("fuzz_alloc", alloc_seeds())
    write("fuzz_graph", graph_seeds())
    write("fuzz_stream", stream_seeds())


if __name__ == "__main__":
    main()
