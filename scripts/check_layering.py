#!/usr/bin/env python3
"""Checks who includes whom in src/, apps/ and include/.

Every quoted #include is resolved the way the compiler finds it (the including
file's folder, then include/, src/, apps/) and the edge between the two folders
must be one the table below allows. The same table is in CMakeLists.txt (the
VUK_USES_* lines, compared here) and in the README. SIMD headers (*_sse4.h)
carry an #error guard and are included only from *_sse4 files, in tests/ and
bench/ too.

  python3 scripts/check_layering.py [--root DIR]   check a tree (exit 1 on a fault)
  python3 scripts/check_layering.py --self-test    plant a forbidden include in a
                                                   copy of the tree; it must fail
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

# Subsystem -> the other subsystems of src/ it may include.
USES = {
    "core": [],
    "transform": ["core"],
    "interp": ["core"],
    "pattern": ["core"],
    "convert": ["core"],
    "entropy": ["pattern", "core"],
    "predict": ["interp", "core"],
    "analysis": ["transform", "pattern", "entropy", "core"],
    "motion": ["transform", "entropy", "core"],
    "encoder": ["core", "convert", "transform", "pattern", "entropy", "analysis", "interp",
                "predict", "motion"],
    "decoder": ["entropy", "predict", "convert", "transform", "pattern", "core"],
}

# Program folder -> the subsystems of src/ it may include (its library's own
# and the modules that library composes); every program may use apps/common.
PROGRAMS = {
    "encoder": ["encoder"] + USES["encoder"],
    "decoder": ["decoder"] + USES["decoder"],
    "common": ["core"],
}

# Public headers the decoder side may not include: it never uses encoder code.
ENCODER_ONLY_PUBLIC = {"vuk1enc.h"}

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_EXT = (".h", ".hpp", ".c", ".cpp")


def unit_of(rel):
    """('src', sub), ('apps', prog), ('include', name) or ('other', top)."""
    parts = rel.split("/")
    if parts[0] in ("src", "apps") and len(parts) > 2:
        return parts[0], parts[1]
    if parts[0] == "include":
        return "include", parts[-1]
    return "other", parts[0]


def resolve(root, including_rel, name):
    here = os.path.dirname(including_rel)
    for base in (here, "include", "src", "apps"):
        rel = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, rel)):
            return rel
        # Headers that the build generates from a template.
        if base == "include" and os.path.isfile(os.path.join(root, rel + ".in")):
            return rel
    return None


def edge_fault(src_unit, dst_rel):
    """Why including dst from src_unit is forbidden, or None."""
    kind, name = src_unit
    dkind, dname = unit_of(dst_rel)
    if dkind == "other":
        return "reaches outside src/, apps/ and include/"
    if kind == "include":
        return None if dkind == "include" else "a public header includes internal code"
    if dkind == "include":
        side_decoder = name == "decoder"
        if side_decoder and dname in ENCODER_ONLY_PUBLIC:
            return "the decoder side includes the encoder's public header"
        return None
    if kind == "src":
        if dkind == "apps":
            return "library code includes a program's code"
        if dname == name or dname in USES.get(name, []):
            return None
        return "src/%s may not use src/%s" % (name, dname)
    if kind == "apps":
        if dkind == "apps":
            return None if dname in (name, "common") else "apps/%s may not use apps/%s" % (name, dname)
        if dname in PROGRAMS.get(name, []):
            return None
        return "apps/%s may not use src/%s" % (name, dname)
    return None


def check_includes(root):
    faults = []
    for top in ("src", "apps", "include"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith(SOURCE_EXT):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, f), root)
                unit = unit_of(rel)
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                for m in INCLUDE_RE.finditer(text):
                    line = text.count("\n", 0, m.start()) + 1
                    dst = resolve(root, rel, m.group(1))
                    if dst is None:
                        faults.append("%s:%d: \"%s\" not found" % (rel, line, m.group(1)))
                        continue
                    why = edge_fault(unit, dst)
                    if why:
                        faults.append("%s:%d: includes %s: %s" % (rel, line, dst, why))
    return faults


def check_simd_headers(root):
    """*_sse4.h: guarded by #error without the SIMD flags, included only by
    *_sse4 files."""
    faults = []
    for top in ("src", "apps", "include", "tests", "bench"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith(SOURCE_EXT):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, f), root)
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                stem = os.path.splitext(f)[0]
                if f.endswith("_sse4.h") and not re.search(r"#\s*error", text):
                    faults.append("%s: SIMD header without the #error guard" % rel)
                for m in INCLUDE_RE.finditer(text):
                    if m.group(1).endswith("_sse4.h") and not stem.endswith("_sse4"):
                        line = text.count("\n", 0, m.start()) + 1
                        faults.append("%s:%d: portable file includes %s" % (rel, line, m.group(1)))
    return faults


def check_build_table(root):
    """The VUK_USES_* lines of CMakeLists.txt must state the same table."""
    path = os.path.join(root, "CMakeLists.txt")
    if not os.path.isfile(path):
        return ["CMakeLists.txt not found"]
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    found = {}
    for m in re.finditer(r"set\(VUK_USES_(\w+)([^)]*)\)", text):
        found[m.group(1)] = sorted(w for w in m.group(2).split() if w != '""')
    faults = []
    for sub in sorted(set(USES) | set(found)):
        want = sorted(USES.get(sub, []))
        if found.get(sub) != want:
            faults.append("CMakeLists.txt: VUK_USES_%s is %s, the table says %s"
                          % (sub, found.get(sub), want))
    return faults


def check(root):
    faults = check_build_table(root) + check_includes(root) + check_simd_headers(root)
    for f in faults:
        print(f, file=sys.stderr)
    return not faults


def self_test(root):
    """A clean copy passes; the same copy with one forbidden include fails."""
    with tempfile.TemporaryDirectory() as tmp:
        for d in ("src", "apps", "include", "tests", "bench"):
            if os.path.isdir(os.path.join(root, d)):
                shutil.copytree(os.path.join(root, d), os.path.join(tmp, d))
        shutil.copy(os.path.join(root, "CMakeLists.txt"), tmp)
        if not check(tmp):
            print("self-test: the unchanged tree fails", file=sys.stderr)
            return False
        planted = os.path.join(tmp, "src", "core", "planted_include.h")
        with open(planted, "w") as fh:
            fh.write('#pragma once\n#include "encoder/encoder_handle.h"\n')
        print("self-test: a planted include must be reported:", file=sys.stderr)
        faults = check_includes(tmp)
        for f in faults:
            print("  " + f, file=sys.stderr)
        if not any("planted_include.h:2" in f and "src/core may not use src/encoder" in f
                   for f in faults):
            print("self-test: the planted include was not caught", file=sys.stderr)
            return False
    print("self-test passed")
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    ap.add_argument("--self-test", action="store_true")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    ok = self_test(root) if args.self_test else check(root)
    if ok and not args.self_test:
        print("layering: every include follows the table")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
