#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a source includes a header of a folder it may not use.

The table (written by CMake as layers.txt, one "folder: allowed folders" line each)
says which folders a folder may include from; a folder may always include its own
headers. Folders not in the table (tests/) are not checked. With --readme, the "May
use" column of the README's layout table must say the same for every folder of the
table ("nothing", "everything above", or folder names; parenthesised notes aside).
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


ROW = re.compile(r'^\|\s*`([a-z]+)/`\s*\|.*\|\s*([^|]*?)\s*\|\s*$')


def readme_faults(path, table):
    faults = []
    seen = []
    with open(path) as f:
        for line in f:
            m = ROW.match(line)
            if not m or m.group(1) not in table:
                continue
            name, text = m.group(1), re.sub(r"\([^)]*\)", "", m.group(2)).strip()
            if text == "nothing":
                said = set()
            elif text == "everything above":
                said = set(seen)
            else:
                said = {word.strip() for word in text.split(",")}
            seen.append(name)
            if said != table[name]:
                faults.append("README: %s/ may use %s, the build says %s" % (
                    name, " ".join(sorted(said)) or "nothing", " ".join(sorted(table[name])) or "nothing"))
    for name in sorted(set(table) - set(seen)):
        faults.append("README: the layout table has no row for %s/" % name)
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--readme")
    args = ap.parse_args()
    table = read_table(args.table)
    faults = check(args.root, table)
    if args.readme:
        faults += readme_faults(args.readme, table)
    for fault in faults:
        print(fault)
    if faults:
        print("layering check: %d fault(s)" % len(faults))
        return 1
    print("layering check: every include goes one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
