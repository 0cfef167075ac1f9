#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The updater's own code is built with 64-bit time (_TIME_BITS=64) on 32-bit targets,
while the libraries it calls (libcurl, mbed TLS, Mini-XML) may be built with 32-bit time,
as Debian 12's armhf packages are. Where a time_t, struct stat, struct timespec or struct
timeval crosses between the two, each side reads it with its own size.

This check reads the libraries' installed headers, collects every function, structure,
typedef and macro whose declaration involves such a type (structures that hold one of
those structures by name count as well), and fails when a source file that includes one
of the libraries' headers (directly or through one of ours) names any of them.

    time_types_check.py --root SRC --include DIR... [--list]
"""
import argparse
import pathlib
import re
import sys

TIME_TYPES = re.compile(r"\b(time_t|mbedtls_time_t|mbedtls_ms_time_t|struct\s+(stat|stat64|timespec|timeval))\b")
LIBRARY_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](curl/|mbedtls/|psa/|mxml\.h)', re.M)
PRODUCT_DIRS = ("base", "package", "flash", "retrieval", "custom", "procedures", "frontend", "tools")


def strip_comments(text):
    """Comments blanked, line ends kept (so line numbers stay)."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def library_headers(include_dirs):
    for d in include_dirs:
        base = pathlib.Path(d)
        for pattern in ("curl/*.h", "mbedtls/*.h", "psa/*.h", "mxml.h"):
            yield from sorted(base.glob(pattern))


def time_names(headers):
    """Names whose declaration involves a time type, and the structures holding them."""
    names = set()
    struct_bodies = {}
    for header in headers:
        text = strip_comments(header.read_text(errors="replace"))
        # Macros standing for a time type (mbedtls_time_t may be one).
        for m in re.finditer(r"^\s*#\s*define\s+(\w+)\b([^\n]*)", text, re.M):
            if TIME_TYPES.search(m.group(2)):
                names.add(m.group(1))
        code = re.sub(r"^\s*#[^\n]*(\\\n[^\n]*)*", " ", text, flags=re.M)
        # mbed TLS 3 wraps structure members in MBEDTLS_PRIVATE(name): the member's name,
        # not a type of its own.
        code = re.sub(r"\bMBEDTLS_PRIVATE\s*\(\s*(\w+)\s*\)", r"\1", code)
        # Structures and unions, with the typedef names given them.
        for m in re.finditer(r"\b(?:struct|union)\s+(\w+)?\s*\{", code):
            depth, i = 1, m.end()
            while depth and i < len(code):
                depth += {"{": 1, "}": -1}.get(code[i], 0)
                i += 1
            body = code[m.end():i - 1]
            tail = re.match(r"\s*(\w+)", code[i:])
            keys = [k for k in (m.group(1), tail.group(1) if tail else None) if k]
            for k in keys:
                struct_bodies[k] = body
        # Function declarations and typedefs with a time type in them.
        for stmt in re.split(r"[;{}]", code):
            if not TIME_TYPES.search(stmt):
                continue
            fn = re.search(r"\b(\w+)\s*\(\s*\*?\s*(\w+)?\s*\)?\s*\(", stmt)
            if fn:
                names.add(fn.group(2) or fn.group(1))
                continue
            fn = re.search(r"\b(\w+)\s*\(", stmt)
            if fn:
                names.add(fn.group(1))
            td = re.match(r"\s*typedef\b.*\b(\w+)\s*$", stmt, re.S)
            if td:
                names.add(td.group(1))
    # Structures holding a time type or one of the names found, to a fixed point.
    changed = True
    while changed:
        changed = False
        for key, body in struct_bodies.items():
            if key in names:
                continue
            if TIME_TYPES.search(body) or any(re.search(r"\b%s\b" % re.escape(n), body) for n in names):
                names.add(key)
                changed = True
    for keyword in ("struct", "union", "typedef", "const", "static", "inline", "extern"):
        names.discard(keyword)
    return names


def adapter_sources(root):
    """Sources that include a library header, directly or through one of ours."""
    files = [p for folder in PRODUCT_DIRS for p in sorted((root / folder).rglob("*")) if p.suffix in (".cpp", ".h")]
    texts = {p: p.read_text(errors="replace") for p in files}
    found = {p for p in files if LIBRARY_INCLUDE.search(texts[p])}
    while True:
        headers = [str(p.relative_to(root)) for p in found if p.suffix == ".h"]
        more = {p for p in files if p not in found and
                any(re.search(r'#\s*include\s*"%s"' % re.escape(h), texts[p]) for h in headers)}
        if not more:
            return sorted(found)
        found |= more


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--include", action="append", default=[])
    ap.add_argument("--list", action="store_true", help="print the names collected")
    args = ap.parse_args()
    root = pathlib.Path(args.root)

    headers = sorted(set(library_headers(args.include)))
    for library in ("curl/", "mbedtls/", "mxml.h"):
        if not any(library in str(h) for h in headers):
            print("no %s header found in %s" % (library, ", ".join(args.include)))
            return 2
    names = time_names(headers)
    if args.list:
        print("\n".join(sorted(names)))
    if "curl_getdate" not in names:
        print("the header reading found no time declaration in libcurl (curl_getdate): the check reads nothing")
        return 2

    sources = list(adapter_sources(root))
    faults = []
    word = re.compile(r"\b(%s)\b" % "|".join(re.escape(n) for n in sorted(names)))
    for path in sources:
        for lineno, line in enumerate(strip_comments(path.read_text(errors="replace")).splitlines(), 1):
            for m in word.finditer(line):
                faults.append("%s:%d: %s" % (path.relative_to(root), lineno, m.group(1)))
    print("%d headers, %d names with time types, %d sources calling the libraries: %s"
          % (len(headers), len(names), len(sources), " ".join(str(p.relative_to(root)) for p in sources)))
    if faults:
        print("names whose time types the libraries may read with another size:")
        print("\n".join(faults))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
