#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the release engineer's commands exactly as the documents show them.

    release_path.py --work DIR [--updater FILE] [--arch x86-64] [--check]
                    [--readme README.md] [--man man/update-pkg.1.in] -- UPDATE_PKG...

Two documents, each in a scratch directory of its own below DIR:

  DIR/readme  the README's release path: the indented block between the comments
              "<!-- release path ... begin -->" and "<!-- release path: end -->"
  DIR/man     the EXAMPLES of update-pkg(1): every no-fill block (.nf to .fi) of that
              section, in order, unescaped as groff prints them (--check also finds
              each line in the rendered page)

Each runs as one /bin/sh -e script, with standard input empty and no terminal, after
its inputs were laid down (stand_ins below). UPDATE_PKG... are the tool's command words
(an emulator's first in a cross build); `update-pkg` in the commands runs them.

What the commands take from the reader, in one place (stand_ins): the key's passphrase
file pass.txt, the kernel uImage, the program image program.img, the package's updater
update (FILE, else a small 32-bit ARM ELF program) and the customization archive
custom.zip (oem/cfginfo.txt). --arch x86-64 is the one change of a command: for the
simulated x86-64 board, whose updater is an x86-64 program, `update-pkg create` and
`update-pkg info` get "--arch x86-64".

--check then runs `update-pkg info --json --board 12` with the public keys the commands
made on every package they made: the package must be good for the tool ("ok": true, the
signatures good) and for the device (its plan check: "device_refuses" null).

Exit status 0 when every command (and check) passed, 1 otherwise (the scripts' output
is then shown), 2 for bad arguments, 77 without openssl.
"""
import argparse
import json
import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import zipfile

README_BEGIN = re.compile(r"^<!-- release path\b.*\bbegin -->$")
README_END = "<!-- release path: end -->"
# The roff escapes the EXAMPLES may use, and what groff prints for each.
ROFF_ESCAPES = {r"\-": "-", r"\(aq": "'", r"\(dq": '"', r"\e": "\\", r"\&": ""}
ROFF_ESCAPE = re.compile(r"\\(\(..|.)")

KERNEL_BYTES = 1560001         # 24 erase blocks of the 1920 KiB kernel partition
PROGRAM_BYTES = 2 * 1048576 + 4099
UPDATER_BYTES = 600000
CFGINFO = "@@\nE_CONFIG_VER:1.00\nDEFAULT_LANGUAGE:EN\nSUPPORT_LANGUAGE:1,0,0,0\n$$\n"
PASSPHRASE = "release engineer's passphrase\n"


class Fault(Exception):
    pass


def readme_commands(path):
    """The lines of the README's release path, as the reader copies them."""
    lines = open(path, encoding="utf-8").read().split("\n")
    begins = [i for i, line in enumerate(lines) if README_BEGIN.match(line)]
    if len(begins) != 1:
        raise Fault("%s: %d release path blocks (one expected)" % (path, len(begins)))
    try:
        end = lines.index(README_END, begins[0])
    except ValueError:
        raise Fault("%s: the release path block has no end" % path)
    commands = []
    for number, line in enumerate(lines[begins[0] + 1:end], begins[0] + 2):
        if line.strip() and not line.startswith("    "):
            raise Fault("%s:%d: not part of the indented block: %s" % (path, number, line))
        commands.append(line[4:])
    if not any(commands):
        raise Fault("%s: the release path block is empty" % path)
    return commands


def unescape_roff(line, where):
    def one(match):
        escape = match.group(0)
        if escape not in ROFF_ESCAPES:
            raise Fault("%s: the escape %s is not one the run knows: %s" % (where, escape, line))
        return ROFF_ESCAPES[escape]
    return ROFF_ESCAPE.sub(one, line)


def man_commands(path):
    """The lines of the no-fill blocks of the page's EXAMPLES section, as printed."""
    commands = []
    section = None
    nofill = False
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        where = "%s:%d" % (path, number)
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
            continue
        if section != "EXAMPLES":
            continue
        if line == ".nf":
            nofill = True
        elif line == ".fi":
            nofill = False
        elif nofill:
            if line.startswith((".", "'")):
                if not line.startswith('.\\"'):
                    raise Fault("%s: a request inside an example: %s" % (where, line))
                continue
            commands.append(unescape_roff(line, where))
    if not commands:
        raise Fault("%s: no example in EXAMPLES" % path)
    return commands


def render_page(path):
    out = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rHY=0", "-rLL=400n", path],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return {line.strip() for line in out.stdout.decode("ascii", "replace").split("\n")}


def arm_program(size):
    """A 32-bit little-endian ARM executable by the ELF format: header, one PT_LOAD
    program header over the whole file, then filler."""
    data = bytearray(random.Random(3).randbytes(size))
    data[0:52] = struct.pack("<4sBBBB8xHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0,
                             2, 40, 1, 0x8000, 52, 0, 0x5000000, 52, 32, 1, 0, 0, 0)
    data[52:84] = struct.pack("<8I", 1, 0, 0x8000, 0x8000, size, size, 5, 0x1000)
    return bytes(data)


def stand_ins(directory, updater, seed):
    """What the reader brings to the commands (images of their own for each seed)."""
    with open(os.path.join(directory, "pass.txt"), "w") as f:
        f.write(PASSPHRASE)
    os.chmod(os.path.join(directory, "pass.txt"), 0o600)
    for name, size, part in (("uImage", KERNEL_BYTES, 1), ("program.img", PROGRAM_BYTES, 2)):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(random.Random(seed * 10 + part).randbytes(size))
    if updater:
        shutil.copy(updater, os.path.join(directory, "update"))
    else:
        with open(os.path.join(directory, "update"), "wb") as f:
            f.write(arm_program(UPDATER_BYTES))
    os.chmod(os.path.join(directory, "update"), 0o755)
    with zipfile.ZipFile(os.path.join(directory, "custom.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("oem/cfginfo.txt", date_time=(2026, 12, 1, 0, 0, 0)), CFGINFO)
    with open(os.path.join(directory, "cfginfo.txt"), "w") as f:
        f.write(CFGINFO)


def tool_wrapper(bindir, tool, arch):
    """`update-pkg` for the commands: the tool's words, with --arch where the board
    needs it. Returns its path."""
    os.makedirs(bindir, exist_ok=True)
    path = os.path.join(bindir, "update-pkg")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        if arch:
            f.write('case ${1:-} in create|info) c=$1; shift; set -- "$c" --arch %s "$@" ;; esac\n'
                    % shlex.quote(arch))
        f.write("exec %s \"$@\"\n" % " ".join(shlex.quote(w) for w in tool))
    os.chmod(path, 0o755)
    return path


def run_commands(directory, commands, env):
    script = os.path.join(directory, "commands.sh")
    with open(script, "w") as f:
        f.write("\n".join(commands) + "\n")
    # A new session: no terminal to ask a passphrase on, so a prompt fails at once.
    run = subprocess.run(["/bin/sh", "-e", "-x", "commands.sh"], cwd=directory, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=True, timeout=300)
    output = run.stdout.decode(errors="replace")
    with open(os.path.join(directory, "commands.log"), "w") as f:
        f.write(output)
    if run.returncode != 0:
        raise Fault("the commands in %s ended with status %d:\n%s" % (directory, run.returncode, output))


def check_package(tool, directory, package):
    """The package, as the tool and as board 12 see it."""
    args = [tool, "info", package, "--json", "--board", "12"]
    for option, name in (("--pub-key", "pub_key"), ("--pub-key-p256", "pub_key_p256")):
        if os.path.exists(os.path.join(directory, name)):
            args += [option, name]
    run = subprocess.run(args, cwd=directory, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    where = "%s/%s" % (directory, package)
    try:
        info = json.loads(run.stdout)
    except ValueError:
        raise Fault("%s: info --json printed no JSON (status %d): %s"
                    % (where, run.returncode, run.stderr.decode(errors="replace")))
    faults = []
    if run.returncode != 0 or info.get("ok") is not True:
        faults.append("not ok (status %d): %s" % (run.returncode, info.get("warnings")))
    if info.get("signature") != "good":
        faults.append("signature %r" % info.get("signature"))
    if "pub_key_p256" in args and info.get("ordered_signature") != "good":
        faults.append("ordered signature %r" % info.get("ordered_signature"))
    if "device_refuses" not in info:
        faults.append("no device_refuses in the JSON")
    elif info["device_refuses"] is not None:
        faults.append("board 12 refuses it: %s" % info["device_refuses"])
    if faults:
        raise Fault("%s: %s" % (where, "; ".join(faults)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--updater")
    parser.add_argument("--arch")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--readme", default=os.path.join(source, "README.md"))
    parser.add_argument("--man", default=os.path.join(source, "man", "update-pkg.1.in"))
    parser.add_argument("tool", nargs="+")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    if shutil.which("openssl") is None:
        print("release_path: no openssl", file=sys.stderr)
        return 77
    try:
        documents = (("readme", readme_commands(args.readme)), ("man", man_commands(args.man)))
        if args.check:
            rendered = render_page(args.man)
            for line in documents[1][1]:
                if line.strip() and line.strip() not in rendered:
                    raise Fault("%s: the reader does not see this line: %s" % (args.man, line))
        if os.path.exists(work):
            shutil.rmtree(work)
        tool = tool_wrapper(os.path.join(work, "bin"),
                            [os.path.abspath(w) if os.path.exists(w) else w for w in args.tool], args.arch)
        env = dict(os.environ, PATH=os.path.join(work, "bin") + os.pathsep + os.environ.get("PATH", ""))
        for seed, (name, commands) in enumerate(documents, 1):
            directory = os.path.join(work, name)
            os.makedirs(directory)
            stand_ins(directory, args.updater, seed)
            run_commands(directory, commands, env)
            if args.check:
                packages = sorted(set(re.findall(r"\bcreate -o (\S+)", "\n".join(commands))))
                if not packages:
                    raise Fault("%s: the commands make no package" % name)
                for package in packages:
                    check_package(tool, directory, package)
                    print("%s/%s: good for the tool and for board 12" % (name, package))
    except (Fault, subprocess.SubprocessError, OSError) as e:
        print("release_path: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
