#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_android_effect into
fuzz/corpus/fuzz_android_effect/.

Each seed spells out operations in the layout documented at the top of
fuzz/fuzz_android_effect.cpp: the audio server's usual sequence, the
formats and access modes, the parameters, and malformed commands. The output
is deterministic; run it again after changing the layout, and commit it.

    python3 fuzz/make_corpus_android_effect.py
"""
import os
import shutil
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_android_effect")


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


# Table indices of the harness.
RATE = {8000: 0, 44100: 6, 48000: 7, 96000: 9, 192000: 11, 768000: 13}
FRAMES = {0: 0, 16: 3, 240: 7, 256: 8, 960: 11, 8193: 15}
PARAM = {"supported": 0, "strength": 1, "angles": 2, "force": 3, "mode": 4, "bass": 5,
         "definition": 6, "latency": 7}
DEVICE = {"none": 0, "speaker": 1, "headset": 2, "headphone": 3, "a2dp": 4, "usb": 6,
          "hdmi": 9, "input": 11}
S16, FLOAT = 0, 1
WRITE, ACC = 0, 1


def set_config(rate, fmt=S16, access=WRITE, frames=0, odd=0):
    return u8(1) + u8(RATE[rate]) + u32(0) + u8(fmt) + u8(access) + u8(FRAMES[frames]) + u16(0) \
        + u16(0x3F) + u8(odd)


def process(frames, flags=0):
    return u8(2) + u16(frames) + u8(flags)


def set_param(name, value, vsize_sel=0):
    return u8(3) + u8(PARAM[name]) + i32(0) + u8(vsize_sel) + u32(value)


def get_param(name, psize12=False, channels=3, device=8, room=24):
    return u8(4) + u8(PARAM[name]) + i32(0) + u8(1 if psize12 else 0) + u32(channels) \
        + u32(device) + u8(room)


def set_device(name):
    return u8(5) + u8(DEVICE[name]) + u32(0)


def simple(which):  # 0 INIT, 1 ENABLE, 2 DISABLE, 3 RESET, 4 SET_VOLUME, 5 SET_AUDIO_MODE
    return u8(6) + u8(which) + (u32(1 << 24) * 2 if which == 4 else b"") + (i32(0) if which == 5 else b"")


def raw(code_sel, cmd_size, shape, reply_size, payload=b"", code_raw=0):
    return u8(0) + u8(code_sel) + u32(code_raw) + u16(cmd_size) + u8(shape) + u16(reply_size) \
        + payload.ljust(cmd_size, b"\0")[:cmd_size]


def failing(fail_at, config=None):
    body = u8(7) + u8(fail_at - 1)
    if config is not None:
        return body + u8(1) + config[1:] + u8(0) + u8(1)
    return body + u8(0) + u8(0) + u8(1)


def seeds():
    server = simple(0) + set_config(48000, FLOAT, WRITE, 960) + set_device("headphone") + simple(1)
    yield "server_float_960", server + process(960) * 4 + set_param("strength", 800, 0x80) \
        + process(960) * 2 + simple(2) + process(960) * 8
    yield "server_s16_240", simple(0) + set_config(48000, S16, WRITE, 240) + simple(1) \
        + process(240) * 6 + set_device("speaker") + process(240) * 6
    yield "any_count", simple(1) + process(1) + process(17) + process(4096) + process(0) \
        + process(333, 1)
    yield "accumulate_s16", set_config(44100, S16, ACC) + simple(1) + process(700, 2) * 3
    yield "accumulate_float", set_config(96000, FLOAT, ACC, 256) + simple(1) + process(512, 3)
    yield "float_nonfinite", set_config(48000, FLOAT) + simple(1) + process(300, 4) * 2
    yield "params", set_param("strength", 0, 0x80) + set_param("bass", 1000, 0x80) \
        + set_param("definition", 2000) + set_param("force", 8, 1) + get_param("mode") \
        + get_param("angles", True) + get_param("angles", True, channels=1) \
        + get_param("latency", room=4) + get_param("supported", room=3)
    yield "devices", simple(1) + b"".join(set_device(d) for d in DEVICE) + get_param("mode")
    yield "rates", b"".join(set_config(r) + simple(1) + process(256) for r in RATE)
    yield "refused_configs", set_config(48000, odd=1) + set_config(48000, odd=2) \
        + set_config(48000, odd=4) + set_config(48000, odd=8) + set_config(48000, odd=16) \
        + set_config(48000, odd=32)
    # Raw commands: SET_CONFIG short, GET_CONFIG into a small reply, a GET_PARAM
    # whose reply is its own block, misaligned SET_DEVICE, unknown codes.
    get_strength = u32(0) + u32(4) + u32(2) + i32(1)
    yield "raw_commands", raw(1, 40, 0x10, 4) + raw(14, 0, 0x10, 20) + raw(8, 16, 0x20, 18, get_strength) \
        + raw(8, 16, 0x21, 18, get_strength) + raw(9, 4, 0x01, 0, u32(8)) \
        + raw(200, 4, 0x10, 4, code_raw=0x12345) + raw(22, 8, 0x10, 4) + raw(5, 11, 0x10, 4) \
        + raw(10, 8, 0x30, 8, u32(1 << 24) * 2) + raw(2, 0, 0x00, 0)
    yield "alloc_failures", failing(1, set_config(96000)) + failing(2, set_config(44100, FLOAT)) \
        + failing(1) + failing(3) + simple(1) + process(256)
    yield "disable_enable", simple(1) + process(960) * 3 + simple(2) + process(960) * 10 + simple(1) \
        + process(960) + simple(3) + process(960)


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
