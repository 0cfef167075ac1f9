#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks a manual page against its program's help text.

The page must render without a single groff warning (groff -man -ww -z), and every
option the help text shows (a word starting with "-") must appear in the rendered page
as a word of its own. With --commands, so must every command word (the words that
follow the program's name at the start of a usage line), and every option of each
command's own help text ("PROG COMMAND --help").

  man_page_check.py --page PAGE --program PROG [--commands] -- HELP_ARGS...
"""
import argparse
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def render(page):
    """The page as plain text, without hyphenation or breaks inside long lines."""
    out = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rHY=0", "-rLL=400n", page],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return out.stdout.decode("ascii", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--commands", action="store_true",
                        help="also check the command words of the usage lines")
    parser.add_argument("help_args", nargs="*")
    args = parser.parse_args()

    faults = []
    warn = subprocess.run(["groff", "-man", "-ww", "-z", args.page],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if warn.returncode != 0 or warn.stderr.strip():
        faults.append("groff -man -ww -z: " + (warn.stderr.decode(errors="replace").strip() or
                                               "status %d" % warn.returncode))

    run = subprocess.run([args.program] + args.help_args, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    help_text = run.stdout.decode(errors="replace")
    options = set(OPTION.findall(help_text))
    if not options:
        faults.append("no option found in the help text of %s" % args.program)
    words = set()
    if args.commands:
        name = os.path.basename(args.program)
        words = set(re.findall(r"^\s*%s\s+([a-z][\w-]*)" % re.escape(name), help_text, re.M))
        if not words:
            faults.append("no command word found in the help text of %s" % args.program)
        for word in sorted(words):
            run = subprocess.run([args.program, word, "--help"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
            options |= set(OPTION.findall(run.stdout.decode(errors="replace")))

    page = render(args.page)
    for word in sorted(options | words):
        if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(word), page):
            faults.append("%s: %s is in the help text but not in the page" % (args.page, word))

    for fault in faults:
        print("FAIL: " + fault)
    if not faults:
        print("%s: renders without warnings; %d options and %d commands of the help text all in it"
              % (args.page, len(options), len(words)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
