#!/usr/bin/env python3
"""Attributes executed instructions to functions, per frame of the block loop.

Takes two runs of the instruction-count driver (SHORT and LONG blocks), each
as BASE.blocks (the plugin's profile: "start_address instructions
executions" per translated block) and BASE.maps (the driver's memory map),
credits each block's instructions to the function that contains its start
address, and prints a Markdown table of LONG minus SHORT per frame. Blocks
are not split at function ends, so a block that falls through into the next
function counts for the first one; such blocks are rare and short.
"""
import argparse
import bisect
import collections
import subprocess
import sys


def read_maps(path):
    """[(start, end, file offset, object path)] of the file-backed mappings."""
    maps = []
    with open(path) as f:
        for line in f:
            fields = line.split(None, 5)
            if len(fields) < 6 or not fields[5].strip().startswith("/"):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            maps.append((start, end, int(fields[2], 16), fields[5].strip()))
    return maps


def elf_is_shared(path):
    """True for ET_DYN (shared objects and position-independent programs)."""
    with open(path, "rb") as f:
        header = f.read(18)
    little = header[5] == 1
    e_type = int.from_bytes(header[16:18], "little" if little else "big")
    return e_type == 3


class Symbols:
    """Function symbols of one object: sorted starts, ends and names."""

    def __init__(self, nm, path, thumb_bit):
        entries = {}
        for extra in ([], ["-D"]):
            try:
                out = subprocess.run([nm, "--defined-only", "-S", "-C"] + extra + [path],
                                     capture_output=True, text=True, check=False).stdout
            except OSError:
                out = ""
            for line in out.splitlines():
                parts = line.split(None, 3)
                if len(parts) < 4 or parts[2] not in "tTwWi" or parts[3].startswith("$"):
                    continue
                addr, size = int(parts[0], 16), int(parts[1], 16)
                if thumb_bit:
                    addr &= ~1
                if size and addr not in entries:
                    entries[addr] = (addr + size, short_name(parts[3]))
        self.starts = sorted(entries)
        self.ends = [entries[a][0] for a in self.starts]
        self.names = [entries[a][1] for a in self.starts]

    def name(self, addr):
        i = bisect.bisect_right(self.starts, addr) - 1
        if i >= 0 and addr < self.ends[i]:
            return self.names[i]
        return None


def attribute(base, nm, thumb_bit, cache):
    maps = read_maps(base + ".maps")
    bases = {}
    for start, _end, offset, path in maps:
        if offset == 0 and path not in bases:
            bases[path] = start if elf_is_shared(path) else 0
    starts = [m[0] for m in maps]
    totals = collections.Counter()
    with open(base + ".blocks") as f:
        for line in f:
            vaddr_hex, insns, executions = line.split()
            vaddr = int(vaddr_hex, 16)
            weight = int(insns) * int(executions)
            i = bisect.bisect_right(starts, vaddr) - 1
            if i < 0 or vaddr >= maps[i][1]:
                totals["(outside any object)"] += weight
                continue
            path = maps[i][3]
            if path not in cache:
                cache[path] = Symbols(nm, path, thumb_bit)
            name = cache[path].name(vaddr - bases.get(path, 0))
            obj = path.rsplit("/", 1)[-1]
            totals[f"{name} ({obj})" if name else f"(unnamed code in {obj})"] += weight
    return totals


def short_name(name):
    """A demangled name without its parameter lists, which are long and
    rarely tell two hot functions apart: "f(int, float*)::{lambda(int)#2}"
    becomes "f()::{lambda()#2}"."""
    name = name.replace("(anonymous namespace)", "{anon}")
    out, depth = [], 0
    for ch in name:
        if ch == "(":
            if depth == 0:
                out.append("(")
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth == 0:
                out.append(")")
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--frames", type=int, required=True, help="LONG minus SHORT, in frames")
    ap.add_argument("--title", default="")
    ap.add_argument("--nm", default="nm", help="nm for the target's objects")
    ap.add_argument("--thumb-bit", action="store_true",
                    help="clear bit 0 of symbol addresses (ARMv7 Thumb code)")
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("short")
    ap.add_argument("long")
    args = ap.parse_args()
    cache = {}
    short = attribute(args.short, args.nm, args.thumb_bit, cache)
    long = attribute(args.long, args.nm, args.thumb_bit, cache)
    diff = {k: (long[k] - short.get(k, 0)) / args.frames for k in long}
    total = sum(diff.values())
    rows = sorted(diff.items(), key=lambda kv: -kv[1])
    print(f"Instructions per frame by function: {args.title} (total {total:.1f})\n")
    print("| function | per frame | share |")
    print("|---|---:|---:|")
    shown = 0.0
    for name, v in rows[: args.top]:
        if v < 0.05:
            break
        shown += v
        label = name if len(name) <= 110 else name[:107] + "..."
        print(f"| {label.replace('|', '/')} | {v:.1f} | {100 * v / total:.1f} % |")
    print(f"| (everything else) | {total - shown:.1f} | {100 * (total - shown) / total:.1f} % |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
