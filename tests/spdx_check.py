#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a source file of the tree lacks its SPDX licence line at the top.

Every source, build and script file carries "SPDX-License-Identifier: Apache-2.0" on its
first line (after a #! line), in the comment form of its language; the simulated
device's kernel module is GPL-2.0-only, as a module linked against the kernel must be.
Data, prose and fixture files carry none. With --fix the missing lines are added.
The files checked are those git tracks; where the tree is no git clone, every file but
those of the build directories (build*) at its top.

    spdx_check.py --root SRC [--fix]
"""
import argparse
import os
import subprocess
import sys

TAG = "SPDX-License-Identifier:"
KERNEL_FILES = ("tests/device/kmod/boardsim.c", "tests/device/kmod/Kbuild")
SKIP_DIRS = {".git", "__pycache__"}
HASH_NAMES = ("CMakeLists.txt", "Config.in", "Config.in.host", "Kbuild")
HASH_ENDINGS = (".sh", ".py", ".cmake", ".mk", ".bb", ".bbappend")


def comment_style(rel, path):
    """The comment that opens the line in this file, or None for a file without one."""
    name = os.path.basename(rel)
    if rel.endswith((".cpp", ".h", ".c", ".h.in")):
        return "//"
    if rel.startswith("man/") and rel.endswith(".in"):
        return '.\\"'
    if rel.endswith(HASH_ENDINGS) or name in HASH_NAMES or rel == ".ci/run":
        return "#"
    if "." not in name:
        with open(path, "rb") as f:
            if f.read(2) == b"#!":
                return "#"
    return None


def licence(rel):
    return "GPL-2.0-only" if rel in KERNEL_FILES else "Apache-2.0"


def tracked(root):
    """The files git tracks under root, relative to it; None when root is no git clone."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached"], capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return sorted(rel for rel in out.stdout.decode("utf-8", "surrogateescape").split("\0") if rel)


def walked(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not (top == root and d.startswith("build")))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(top, name), root)


def sources(root):
    rels = tracked(root)
    for rel in walked(root) if rels is None else rels:
        path = os.path.join(root, rel)
        # Links are left out (their targets are files of the tree); so is a tracked file deleted
        # in the work tree.
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        style = comment_style(rel, path)
        if style is not None:
            yield rel, path, style


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--fix", action="store_true")
    args = parser.parse_args()
    missing = []
    for rel, path, style in sources(args.root):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        lines = text.split("\n", 2)
        head = lines[1] if text.startswith("#!") and len(lines) > 1 else lines[0]
        want = f"{style} {TAG} {licence(rel)}"
        if head == want:
            continue
        if not args.fix:
            missing.append(f"{rel}: the first line is not '{want}'")
            continue
        if text.startswith("#!"):
            cut = text.index("\n") + 1
            text = text[:cut] + want + "\n" + text[cut:]
        else:
            text = want + "\n" + text
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
