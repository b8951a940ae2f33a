#!/usr/bin/env python3
"""Writes a zip archive with Python's zipfile, entry by entry as given.

usage: make_zip.py OUT.zip [KIND NAME MODE DATA]...
KIND is file, stored (a file without compression), dir or link; MODE is an
octal Unix mode for the permission bits, or "-" for an entry made without
Unix attributes (as on Windows); DATA is the file content or the link target.
Names are written exactly as given, duplicates included.
"""
import stat
import sys
import warnings
import zipfile

warnings.simplefilter("ignore")  # duplicate names are meant


def main():
    out, rest = sys.argv[1], sys.argv[2:]
    with zipfile.ZipFile(out, "w") as z:
        for i in range(0, len(rest), 4):
            kind, name, mode, data = rest[i:i + 4]
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED
            if mode == "-":
                info.create_system = 0
                info.external_attr = 0x10 if kind == "dir" else 0x20
            else:
                info.create_system = 3
                perm = int(mode, 8)
                ftype = {"file": stat.S_IFREG, "stored": stat.S_IFREG,
                         "dir": stat.S_IFDIR, "link": stat.S_IFLNK}[kind]
                info.external_attr = ((ftype | perm) << 16) | (0x10 if kind == "dir" else 0)
            if kind == "stored":
                info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, b"" if kind == "dir" else data.encode())


main()
