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
crc_broken.zip full.zip with oem/manuinfo.txt deflated and its CRC wrong (unzip writes
               its data, then fails)
inflating.zip  oem/bootlogo_non.gz and oem/res.zip, 24 MiB of zeros (24 KiB compressed)
               whose headers claim 4096 bytes
"""
import gzip
import io
import os
import struct
import sys
import zipfile


def patched(data, name, crc=None, size=None):
    """The archive with the CRC or the uncompressed size of entry name changed in
    both its local and its central header."""
    data = bytearray(data)
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        local = z.getinfo(name).header_offset
    central = data.find(b"PK\x01\x02")
    while struct.unpack_from("<H", data, central + 28)[0] != len(name) or \
            data[central + 46:central + 46 + len(name)] != name.encode():
        central = data.find(b"PK\x01\x02", central + 4)
    if crc is not None:
        struct.pack_into("<I", data, local + 14, crc)
        struct.pack_into("<I", data, central + 16, crc)
    if size is not None:
        struct.pack_into("<I", data, local + 22, size)
        struct.pack_into("<I", data, central + 24, size)
    return bytes(data)


def zip_bytes(entries, links=(), deflated=()):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            if name in deflated:
                info.compress_type = zipfile.ZIP_DEFLATED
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
    full_entries = [("oem/", b""), ("oem/manuinfo.txt", read("oem/manuinfo.txt")),
                    ("oem/cfginfo.txt", read("oem/cfginfo.txt")),
                    ("oem/bootlogo_non.gz", logo), ("oem/res.zip", res)]
    full = zip_bytes(full_entries)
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
        # Deflated: unzip checks the CRC of what it inflates.
        "crc_broken.zip": patched(zip_bytes(full_entries, deflated=("oem/manuinfo.txt",)), "oem/manuinfo.txt",
                                  crc=0x12345678),
        "inflating.zip": patched(zip_bytes([("oem/", b""), ("oem/bootlogo_non.gz", logo),
                                            ("oem/res.zip", bytes(24 << 20))], deflated=("oem/res.zip",)),
                                 "oem/res.zip", size=4096),
        # The unpacked resources as the device should store them.
        "bootlogo_non.gz": logo,
        "res.zip": res,
    }
    for name, data in archives.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
