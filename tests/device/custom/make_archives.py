#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Customization archives for the device scenarios, made from the fixture tree.

    make_archives.py FIXTURES OUTDIR

full.zip       oem/manuinfo.txt, oem/cfginfo.txt, oem/bootlogo_non.gz, oem/res.zip
logo_only.zip  oem/bootlogo_non.gz
corrupt.zip    the first half of full.zip
hostile.zip    oem/manuinfo.txt and oem/bootlogo_non.gz among entries that would land
               outside /tmp/oem: busybox, oem/../busybox, ../abs.txt, the link oem/lnk
               to /etc with oem/lnk/hostile.txt, the link oem/logo.lnk to /tmp/busybox
"""
import gzip
import io
import os
import sys
import zipfile


def zip_bytes(entries, links=()):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            if name in links:
                info.external_attr = 0o120777 << 16
            else:
                info.external_attr = (0o40755 if name.endswith("/") else 0o100644) << 16
            z.writestr(info, data)
    return buf.getvalue()


def main():
    fixtures, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)

    def read(rel):
        with open(os.path.join(fixtures, rel), "rb") as f:
            return f.read()

    logo = gzip.compress(read("bootlogo.txt"), mtime=0)
    res = zip_bytes([("strings.txt", read("res/strings.txt"))])
    full = zip_bytes([("oem/", b""), ("oem/manuinfo.txt", read("oem/manuinfo.txt")),
                      ("oem/cfginfo.txt", read("oem/cfginfo.txt")),
                      ("oem/bootlogo_non.gz", logo), ("oem/res.zip", res)])
    archives = {
        "full.zip": full,
        "logo_only.zip": zip_bytes([("oem/", b""), ("oem/bootlogo_non.gz", logo)]),
        "corrupt.zip": full[: len(full) // 2],
        "hostile.zip": zip_bytes([("busybox", b"#!/bin/sh\nexit 0\n"), ("oem/", b""),
                                  ("oem/manuinfo.txt", read("oem/manuinfo.txt")),
                                  ("oem/../busybox", b"#!/bin/sh\nexit 0\n"),
                                  ("../abs.txt", b"absolute\n"),
                                  ("oem/lnk", b"/etc"), ("oem/lnk/hostile.txt", b"through the link\n"),
                                  ("oem/logo.lnk", b"/tmp/busybox"),
                                  ("oem/bootlogo_non.gz", logo)],
                                 links=("oem/lnk", "oem/logo.lnk")),
        # The unpacked resources as the device should store them.
        "bootlogo_non.gz": logo,
        "res.zip": res,
    }
    for name, data in archives.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
