#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks a manual page against its program's help text.

The page must render without a single groff warning (groff -man -ww -z), and every
option the help text shows (a word starting with "-") must appear in the rendered page
as a word of its own. With --commands, so must every command word (the words that
follow the program's name at the start of a usage line), and every option of each
command's own help text ("PROG COMMAND --help"). With --exit-codes HEADER, the page's
EXIT STATUS section must list the exit status of every UPDATE_ERR_* code of HEADER
(256 plus its negative value), alone or inside a range "A to B".

  man_page_check.py --page PAGE --program PROG [--commands] [--exit-codes HEADER] -- HELP_ARGS...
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


def exit_codes(header):
    """The UPDATE_ERR_* codes of the header and their exit statuses (256 + value)."""
    text = open(header).read()
    return {name: 256 + int(value)
            for name, value in re.findall(r"\bconstexpr\s+int\s+(UPDATE_ERR_\w+)\s*=\s*(-\d+)\s*;", text)}


def listed_statuses(page):
    """The statuses the EXIT STATUS section of the rendered page names: the tags of its
    paragraphs, a number or a range "A to B" (the text follows after two blanks)."""
    match = re.search(r"^EXIT STATUS\n(.*?)(?=^\S)", page, re.M | re.S)
    statuses = set()
    for first, last in re.findall(r"^\s+(\d+)(?:\s+to\s+(\d+))?(?:\s{2,}\S.*)?$", match.group(1) if match else "", re.M):
        low, high = sorted((int(first), int(last or first)))
        statuses.update(range(low, high + 1))
    return statuses


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--commands", action="store_true",
                        help="also check the command words of the usage lines")
    parser.add_argument("--exit-codes", metavar="HEADER",
                        help="the failure codes whose exit statuses the page must list")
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

    codes = exit_codes(args.exit_codes) if args.exit_codes else {}
    if args.exit_codes and not codes:
        faults.append("no UPDATE_ERR_* code found in %s" % args.exit_codes)
    if codes:
        listed = listed_statuses(page)
        for name, status in sorted(codes.items(), key=lambda item: -item[1]):
            if status not in listed:
                faults.append("%s: exit status %d (%s) is not in EXIT STATUS" % (args.page, status, name))

    for fault in faults:
        print("FAIL: " + fault)
    if not faults:
        print("%s: renders without warnings; %d options and %d commands of the help text all in it%s"
              % (args.page, len(options), len(words),
                 "; %d exit statuses listed" % len(codes) if codes else ""))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
