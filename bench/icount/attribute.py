#!/usr/bin/env python3
"""Attributes executed instructions to functions, per frame of the block loop.

Takes two runs of the instruction-count driver under qemu (SHORT and LONG blocks), each
as BASE.blocks (the plugin's profile: "start_address instructions
executions" per translated block) and BASE.maps (the driver's memory map),
credits each block's instructions to the function that contains its start
address, and prints a Markdown table of LONG minus SHORT per frame. Blocks
are not split at function ends, so a block that falls through into the next
function counts for the first one; such blocks are rare and short. With
--callgrind the two runs are callgrind output files instead (x86-64).
"""
import argparse
import bisect
import collections
import re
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


# ARMv7 instruction classes, by mnemonic (condition and size suffixes
# included, as objdump prints them).
def armv7_class(mnemonic, operands):
    m = mnemonic.split(".")[0]
    if m.startswith("v"):
        if re.match(r"v(ld|st)|vpush|vpop", m):
            if re.search(r"\bsp\b", operands) or m in ("vpush", "vpop"):
                return "NEON/VFP load or store on the stack"
            return "NEON/VFP load or store"
        if re.match(r"v(mov|dup|ext|zip|uzp|trn|rev|swp|tbl|tbx|bsl|bit|bif|mrs|msr)", m):
            return "NEON/VFP move, permute, select or status"
        return "NEON/VFP arithmetic, compare or conversion"
    if re.match(r"(ldr|str|ldm|stm|push|pop|pld)", m):
        if re.search(r"\bsp\b", operands) or m.startswith(("push", "pop")):
            return "scalar load or store on the stack"
        return "scalar load or store"
    if re.match(r"(b|bl|blx|bx|cbz|cbnz|tbb|tbh)(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\.[nw])?$", mnemonic) \
            or m in ("it", "ite", "itt", "itee", "itet", "itte", "ittt", "iteee", "iteet", "itete",
                     "itett", "ittee", "ittet", "ittte", "itttt"):
        return "branch or IT"
    return "scalar arithmetic, compare or move"


def disassembly(objdump, path):
    """{address: (mnemonic, operands)} and the sorted addresses of an object."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True,
                         text=True, check=False).stdout
    insns = {}
    for line in out.splitlines():
        m = re.match(r"\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m and not m.group(2).startswith("."):
            insns[int(m.group(1), 16)] = (m.group(2), m.group(3))
    return insns, sorted(insns)


def instruction_mix(base, objdump, only, cache):
    """Executed instructions of the objects whose name contains `only`, by
    class (ARMv7)."""
    maps = read_maps(base + ".maps")
    starts = [m[0] for m in maps]
    bases = {}
    for start, _end, offset, path in maps:
        if offset == 0 and path not in bases:
            bases[path] = start if elf_is_shared(path) else 0
    totals = collections.Counter()
    with open(base + ".blocks") as f:
        for line in f:
            vaddr_hex, insns, executions = line.split()
            vaddr = int(vaddr_hex, 16)
            i = bisect.bisect_right(starts, vaddr) - 1
            if i < 0 or vaddr >= maps[i][1] or only not in maps[i][3]:
                continue
            path = maps[i][3]
            if path not in cache:
                cache[path] = disassembly(objdump, path)
            table, order = cache[path]
            k = bisect.bisect_left(order, vaddr - bases.get(path, 0))
            for a in order[k:k + int(insns)]:
                totals[armv7_class(*table[a])] += int(executions)
    return totals


def callgrind_functions(path):
    """Self counts by function and object from a callgrind output file
    (callgrind_annotate splits a function by the source files of its inlined
    lines; they are summed again here)."""
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--auto=no", path], capture_output=True,
                         text=True, check=False).stdout
    totals = collections.Counter()
    objects = {}
    seen_header = False
    for line in out.splitlines():
        if "file:function" in line:
            seen_header = True
            continue
        m = re.match(r"\s*([0-9,]+)\s+(?:\([^)]*\)\s+)?(.*)$", line)
        if not seen_header or not m:
            continue
        rest = m.group(2)
        obj = ""
        mo = re.match(r"(.*) \[(.*)\]$", rest)
        if mo:
            rest, obj = mo.group(1), mo.group(2).rsplit("/", 1)[-1]
        # The object is named on the line of a function's own source file
        # only; its lines from headers are summed under the same name.
        name = short_name(rest.split(":", 1)[1] if ":" in rest else rest)
        totals[name] += int(m.group(1).replace(",", ""))
        if obj:
            objects[name] = obj
    return collections.Counter({f"{k} ({objects[k]})" if k in objects else k: v
                                for k, v in totals.items()})


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--frames", type=int, required=True, help="LONG minus SHORT, in frames")
    ap.add_argument("--title", default="")
    ap.add_argument("--nm", default="nm", help="nm for the target's objects")
    ap.add_argument("--thumb-bit", action="store_true",
                    help="clear bit 0 of symbol addresses (ARMv7 Thumb code)")
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--mix-objdump", help="also print the ARMv7 instruction mix of the library, "
                    "disassembled with this objdump")
    ap.add_argument("--callgrind", action="store_true",
                    help="SHORT and LONG are callgrind output files")
    ap.add_argument("short")
    ap.add_argument("long")
    args = ap.parse_args()
    cache = {}
    if args.callgrind:
        short, long = callgrind_functions(args.short), callgrind_functions(args.long)
    else:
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
    if args.mix_objdump:
        dis = {}
        a = instruction_mix(args.short, args.mix_objdump, "libQuorlSurround", dis)
        b = instruction_mix(args.long, args.mix_objdump, "libQuorlSurround", dis)
        mix = {k: (b[k] - a.get(k, 0)) / args.frames for k in b}
        lib = sum(mix.values())
        print(f"\nInstruction mix of libQuorlSurround.so (total {lib:.1f} per frame)\n")
        print("| class | per frame | share |")
        print("|---|---:|---:|")
        for name, v in sorted(mix.items(), key=lambda kv: -kv[1]):
            print(f"| {name} | {v:.1f} | {100 * v / lib:.1f} % |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
