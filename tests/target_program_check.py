#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a unit test starts a program of the build tree without target_program.h.

In the armhf cross build the test programs run under qemu-user, and a program of the
tree (update, update-pkg) that a test starts must be started through the same emulator
(TargetArgv or TargetShellCommand of tests/unit/target_program.h): a plain exec of it
fails there with "Exec format error". The native build, which runs when a change lands,
cannot see that, so this check does: a test source that names a program of the tree
(UPDATE_TEST_BINARY_DIR with "/update" or "/tools/...") must start it through the
helpers.
"""
import argparse
import os
import re
import sys

NAMES_PROGRAM = re.compile(r'UPDATE_TEST_BINARY_DIR\)?\s*\+\s*"/(update"|tools/)')
USES_HELPER = re.compile(r'\bTarget(Argv|ShellCommand)\s*\(')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="tests/unit")
    args = parser.parse_args()
    faults = []
    for fname in sorted(os.listdir(args.dir)):
        if not fname.endswith((".cpp", ".h")) or fname == "target_program.h":
            continue
        with open(os.path.join(args.dir, fname), errors="replace") as f:
            text = f.read()
        if NAMES_PROGRAM.search(text) and not USES_HELPER.search(text):
            faults.append(fname)
    for fname in faults:
        print(f"{fname}: starts a program of the build tree; start it through TargetArgv or "
              "TargetShellCommand (target_program.h), or it cannot run in the armhf build")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
