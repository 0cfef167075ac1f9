#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a source includes a header of a folder it may not use.

The table (written by CMake as layers.txt, one "folder: allowed folders" line each)
says which folders a folder may include from; a folder may always include its own
headers. Folders not in the table (tests/) are not checked.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"', re.M)


def read_table(path):
    table = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            name, _, deps = line.partition(":")
            table[name.strip()] = set(deps.split())
    return table


def check(root, table):
    faults = []
    for layer, allowed in sorted(table.items()):
        top = os.path.join(root, layer)
        for dirpath, _, files in os.walk(top):
            for fname in sorted(files):
                if not fname.endswith((".c", ".cpp", ".h", ".hpp", ".h.in")):
                    continue
                path = os.path.join(dirpath, fname)
                with open(path, errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    used = m.group(1)
                    if used == layer or used not in table:
                        continue
                    if used not in allowed:
                        line = text.count("\n", 0, m.start()) + 1
                        faults.append("%s:%d: %s/ may not include %s/ (allowed: %s)" % (
                            os.path.relpath(path, root), line, layer, used,
                            " ".join(sorted(allowed)) or "nothing"))
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--root", required=True)
    args = ap.parse_args()
    faults = check(args.root, read_table(args.table))
    for fault in faults:
        print(fault)
    if faults:
        print("layering check: %d wrong-way include(s)" % len(faults))
        return 1
    print("layering check: every include goes one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
