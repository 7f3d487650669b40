#!/usr/bin/env python3
"""The camera class's exports as the Windows host's compiler names them.

The oracle is host_class.cpp built by clang for the MSVC ABI: the /EXPORT
directives it emits are the decorated names a host importing the class looks
up, and its virtual-table dump gives the slot order.

  exports.py def   --arch i686|x86_64 --objects OBJ...   writes the .def to stdout
  exports.py check --arch i686|x86_64 --dll Vantry.dll --def FILE --objects OBJ...

`def` pairs each decorated name with this compiler's symbol for the same
member (found in the plug-in's objects by name); the entries the two
compilers lay out differently go to the thunks of src/host_abi.cpp. `check`
fails when the .def is not what `def` makes now, when the DLL does not export
exactly the plain entries and the oracle's names, or when a slot of the DLL's
virtual table holds another function than the oracle's slot.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PLAIN = [("DllMain", 20), ("CamAPIGetDisplayName", 21), ("CamAPIGetDeviceId", 22), ("AllocObject", 24)]
THUNKS = {
    "??0CCamAPIDll@@QAE@XZ": "VantryHostConstruct",
    "??0CCamAPIDll@@QEAA@XZ": "VantryHostConstruct",
    "??0CCamAPIDll@@QAE@ABV0@@Z": "VantryHostCopyConstruct",
    "??0CCamAPIDll@@QEAA@AEBV0@@Z": "VantryHostCopyConstruct",
    "??_7CCamAPIDll@@6B@": "VantryCameraVirtualTable",
}
SLOT0 = "DeletingDestructor"


def tool(arch, name):
    return f"{arch}-w64-mingw32-{name}"


def oracle(arch):
    """(decorated export names in the compiler's order, member name per slot,
    stack bytes each slot's callee pops on 32-bit Windows)."""
    target = "i686-pc-windows-msvc" if arch == "i686" else "x86_64-pc-windows-msvc"
    with tempfile.TemporaryDirectory() as tmp:
        obj = os.path.join(tmp, "host_class.obj")
        dump = subprocess.run(["clang++", f"--target={target}", "-fms-extensions", "-c",
                               os.path.join(HERE, "host_class.cpp"), "-o", obj,
                               "-Xclang", "-fdump-vtable-layouts"],
                              check=True, capture_output=True, text=True).stdout
        directives = subprocess.run(["llvm-readobj", "--coff-directives", obj],
                                    check=True, capture_output=True, text=True).stdout
    names = re.findall(r'/EXPORT:"([^"]+)"', directives)
    indices = dump.split("VFTable indices for 'CCamAPIDll'")[1]
    slots = {}
    pops = {}
    for index, signature in re.findall(r"^\s*(\d+) \| (.*)$", indices, re.M):
        member = re.search(r"CCamAPIDll::(~?\w+)\(", signature).group(1)
        slots[int(index)] = member
        pops[int(index)] = popped_bytes(signature)
    return names, [slots[i] for i in range(len(slots))], [pops[i] for i in range(len(pops))]


def popped_bytes(signature):
    """What a member with this signature pops on return under the 32-bit
    member convention: `this` comes in ECX, every argument here (integers,
    enums, pointers, references) takes 4 bytes of stack, and the deleting
    destructor takes its flags."""
    if "deleting]" in signature:
        return 4
    params = re.search(r"\((.*)\)", signature).group(1).strip()
    if not params or params == "void":
        return 0
    assert "double " not in params.replace("double &", ""), "a by-value double takes 8 bytes"
    return 4 * len(params.split(","))


def member_of(decorated):
    """The member a decorated name stands for: its name, or the special name."""
    m = re.match(r"\?(\w+)@CCamAPIDll@@", decorated)
    if m:
        return m.group(1)
    return {"??0": "constructor", "??1": "destructor", "??4": "operator=", "??_7": "vftable"}[decorated[:3] if decorated[:3] != "??_" else "??_7"]


def gcc_symbols(arch, objects):
    """Member name -> this compiler's symbol (without the 32-bit underscore)."""
    out = subprocess.run([tool(arch, "nm"), "--defined-only", *objects], check=True,
                         capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) != 3 or parts[1] != "T":
            continue
        symbol = parts[2][1:] if arch == "i686" else parts[2]
        m = re.match(r"_ZNK?10CCamAPIDll(\d+)(\w+)", symbol)
        if m:
            symbols.setdefault(m.group(2)[: int(m.group(1))], symbol)
        elif symbol.startswith("_ZN10CCamAPIDllaSE"):
            symbols["operator="] = symbol
        elif symbol == "_ZN10CCamAPIDllD1Ev":
            symbols["destructor"] = symbol
    return symbols


def make_def(arch, objects):
    names, _, _ = oracle(arch)
    symbols = gcc_symbols(arch, objects)
    lines = ["; Vantry.dll's exports for %s Windows: made by windows/abi/exports.py, do not edit." %
             ("32-bit" if arch == "i686" else "64-bit"),
             "; The plain entries by name at their fixed ordinals; the camera class's",
             "; members under the decorated names the host's compiler gives them.",
             "LIBRARY Vantry", "EXPORTS"]
    for name, ordinal in PLAIN:
        lines.append(f"    {name} @{ordinal}")
    used = {o for _, o in PLAIN}
    ordinal = 1
    for decorated in sorted(names):
        while ordinal in used:
            ordinal += 1
        target = THUNKS.get(decorated)
        if target is None and member_of(decorated) == "HandleException":
            target = "VantryHostHandleException"
        if target is None:
            target = symbols[member_of(decorated)]
        data = " DATA" if decorated.startswith("??_7") else ""
        lines.append(f"    {decorated}={target} @{ordinal}{data}")
        used.add(ordinal)
    return "\n".join(lines) + "\n"


class Pe:
    """Just enough of a PE image: sections, exports, reading by address."""

    def __init__(self, path):
        self.data = open(path, "rb").read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", self.data, optional)[0]
        self.wide = magic == 0x20B
        self.base = struct.unpack_from("<Q" if self.wide else "<I", self.data, optional + (24 if self.wide else 28))[0]
        directories = optional + (112 if self.wide else 96)
        export_rva = struct.unpack_from("<I", self.data, directories)[0]
        self.sections = []
        at = optional + optional_size
        for i in range(sections):
            vsize, rva, rawsize, raw = struct.unpack_from("<IIII", self.data, at + 40 * i + 8)
            self.sections.append((rva, max(vsize, rawsize), raw))
        self.exports = {}
        self.ordinals = {}
        if export_rva:
            d = self.offset(export_rva)
            base, nfuncs, nnames, funcs, names, ords = struct.unpack_from("<IIIIII", self.data, d + 16)
            addresses = [struct.unpack_from("<I", self.data, self.offset(funcs) + 4 * i)[0] for i in range(nfuncs)]
            for i in range(nnames):
                name_rva = struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0]
                index = struct.unpack_from("<H", self.data, self.offset(ords) + 2 * i)[0]
                name = self.data[self.offset(name_rva):].split(b"\0", 1)[0].decode()
                self.exports[name] = addresses[index]
                self.ordinals[name] = base + index

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} is in no section")

    def pointer(self, rva):
        value = struct.unpack_from("<Q" if self.wide else "<I", self.data, self.offset(rva))[0]
        return value - self.base


def callee_pops(arch, dll, base):
    """Function address (relative to the image) -> the stack bytes its
    return instructions pop, from a disassembly of the DLL."""
    listing = subprocess.run([tool(arch, "objdump"), "-d", "--no-show-raw-insn", dll], check=True,
                             capture_output=True, text=True).stdout
    returns = {}
    current = None
    for line in listing.splitlines():
        start = re.match(r"^([0-9a-f]+) <", line)
        if start:
            current = returns.setdefault(int(start.group(1), 16) - base, set())
            continue
        ret = re.match(r"^\s*[0-9a-f]+:\s+ret\s*(\$0x([0-9a-f]+))?", line)
        if ret and current is not None:
            current.add(int(ret.group(2), 16) if ret.group(2) else 0)
    return returns


def check(arch, dll, def_file, objects):
    problems = []
    wanted = make_def(arch, objects)
    if open(def_file).read() != wanted:
        problems.append(f"{def_file} is not what exports.py makes now")
    names, slots, pops = oracle(arch)
    pe = Pe(dll)
    expected = {name: ordinal for name, ordinal in PLAIN}
    for line in wanted.splitlines():
        m = re.match(r"\s+(\S+?)(?:=\S+)? @(\d+)", line)
        if m:
            expected[m.group(1)] = int(m.group(2))
    if pe.ordinals != expected:
        missing = sorted(set(expected) - set(pe.ordinals))
        extra = sorted(set(pe.ordinals) - set(expected))
        moved = sorted(n for n in expected if n in pe.ordinals and pe.ordinals[n] != expected[n])
        problems.append(f"exports differ: missing {missing}, unexpected {extra}, other ordinal {moved}")
    if set(names) - set(pe.exports):
        problems.append(f"oracle names not exported: {sorted(set(names) - set(pe.exports))}")
    table = pe.exports.get("??_7CCamAPIDll@@6B@")
    if table is None:
        problems.append("no virtual table export")
    else:
        by_member = {member_of(n): pe.exports[n] for n in names if n in pe.exports}
        width = 8 if pe.wide else 4
        symbols = subprocess.run([tool(arch, "nm"), dll], check=True, capture_output=True, text=True).stdout
        slot0 = [int(l.split()[0], 16) - pe.base for l in symbols.splitlines() if SLOT0 in l and "CCamAPIDll" in l]
        for slot, member in enumerate(slots):
            address = pe.pointer(table + width * slot)
            want = slot0[0] if slot == 0 and slot0 else by_member.get(member)
            if address != want:
                problems.append(f"slot {slot}: holds {address:#x}, the host expects {member} at {want}")
        if arch == "i686":
            returns = callee_pops(arch, dll, pe.base)
            for slot, member in enumerate(slots):
                found = returns.get(pe.pointer(table + width * slot), set())
                if found != {pops[slot]}:
                    problems.append(f"slot {slot} ({member}) returns popping {sorted(found)} bytes, "
                                    f"the host's member convention pops {pops[slot]}")
    for p in problems:
        print("FAIL:", p)
    if not problems:
        convention = ", each popping what the host's member convention pops" if arch == "i686" else ""
        print(f"{len(pe.exports)} exports and {len(slots)} virtual-table slots as the host's compiler makes them"
              f"{convention}")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["def", "check"])
    parser.add_argument("--arch", required=True, choices=["i686", "x86_64"])
    parser.add_argument("--objects", nargs="+", required=True)
    parser.add_argument("--dll")
    parser.add_argument("--def", dest="def_file")
    args = parser.parse_args()
    # CTest hands a generator expression's list over as one ';'-joined word.
    args.objects = [o for word in args.objects for o in word.split(";") if o]
    if args.command == "def":
        sys.stdout.write(make_def(args.arch, args.objects))
        return 0
    return check(args.arch, args.dll, args.def_file, args.objects)


if __name__ == "__main__":
    sys.exit(main())
