#!/usr/bin/env python3
"""Writes the archives that the Updater's tests under Wine extract, made with
Python's zipfile on the Linux side (no Python runs inside Wine).

usage: wine_zip_fixtures.py OUT_FOLDER [CLIENT_PROGRAM]

good.zip      folders and files with Chinese names, a name written with "\\",
              a later entry of the same name, a file made on Windows (no
              Unix attributes)
held.zip      one file, held.dat, for the tests of a file held open
client.zip    ZELClient.exe (a text), for replacing a running client
data.zip      资料.dat, and with CLIENT_PROGRAM, client-program.zip holding
              that program as ZELClient.exe: a release for the installation road
Each hostile-*.zip begins with first.txt ("new") and then holds one entry
that must fail the whole archive.
"""
import os
import stat
import sys
import warnings
import zipfile

warnings.simplefilter("ignore")  # the later entry of the same name is meant

WHEN = (2024, 1, 2, 3, 4, 6)


def entry(name, data=b"", unix_mode=0o644, kind="file", compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, date_time=WHEN)
    info.compress_type = compress
    if unix_mode is None:
        info.create_system = 0
        info.external_attr = 0x10 if kind == "dir" else 0x20
    else:
        info.create_system = 3
        ftype = {"file": stat.S_IFREG, "dir": stat.S_IFDIR, "link": stat.S_IFLNK}[kind]
        info.external_attr = ((ftype | unix_mode) << 16) | (0x10 if kind == "dir" else 0)
    return info, data


def write(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            z.writestr(info, data)


def damage_crc(path, marker):
    """Changes one byte of a stored entry's data, so its checksum fails."""
    with open(path, "rb") as f:
        raw = bytearray(f.read())
    at = raw.index(marker)
    raw[at] ^= 0x01
    with open(path, "wb") as f:
        f.write(raw)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    first = entry("first.txt", b"new")
    write(os.path.join(out, "good.zip"), [
        entry("子目录/", kind="dir", unix_mode=0o755),
        entry("子目录/资料.dat", "第一版".encode()),
        entry("深/层/文件.txt", b"made folders"),
        entry("子目录/资料.dat", "第二版".encode(), compress=zipfile.ZIP_STORED),
        entry("win\\file.txt", b"backslash name", unix_mode=None),
        first,
    ])
    write(os.path.join(out, "held.zip"), [entry("held.dat", b"new held")])
    write(os.path.join(out, "client.zip"), [entry("ZELClient.exe", b"new client")])
    write(os.path.join(out, "data.zip"), [entry("资料.dat", "新资料".encode(), unix_mode=None)])
    if len(sys.argv) > 2:
        with open(sys.argv[2], "rb") as f:
            program = f.read()
        write(os.path.join(out, "client-program.zip"),
              [entry("ZELClient.exe", program, unix_mode=None)])

    hostile = {
        "parent": entry("../escape.txt", b"out"),
        "absolute": entry("/abs.txt", b"out"),
        "drive": entry("C:/drive.txt", b"out"),
        "drive-relative": entry("C:drive.txt", b"out"),
        "stream": entry("first.txt:hidden", b"stream"),
        "device": entry("CON.txt", b"device"),
        "device-in-folder": entry("sub/NUL", b"device"),
        "trailing-dot": entry("sub/file.", b"dot"),
        "reserved-temp-name": entry(".zel-part-abc", b"temp"),
        "link": entry("link", b"C:/Windows", kind="link", unix_mode=0o777),
        "parent-backslash": entry("sub\\..\\..\\escape.txt", b"out"),
    }
    for name, bad in hostile.items():
        write(os.path.join(out, "hostile-" + name + ".zip"), [first, bad])
    crc = os.path.join(out, "hostile-checksum.zip")
    write(crc, [first, entry("damaged.txt", b"DAMAGED-CONTENT", compress=zipfile.ZIP_STORED)])
    damage_crc(crc, b"DAMAGED-CONTENT")


main()
