#!/usr/bin/env python3
"""Extraction speed and memory of the Updater against unzip.

Builds a release of one zip archive holding 2,000 files (about 200 MB of
archive) with Info-ZIP's zip, then, in the same run and on the same archive:
  - times `unzip -o -q` and the Updater's extraction (zel_extract_bench, the
    same code the Updater runs) into fresh folders, best of several rounds;
  - runs the real Updater on a program folder holding that release and
    reports its wall time and peak resident memory.
The figures are printed; nothing is asserted.

usage: bench_updater.py --extractor PATH [--updater PATH] [--files N]
                        [--file-kb K] [--rounds R] [--keep DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def make_tree(root, files, size):
    """Files of the given size: two thirds random bytes, one third text."""
    rng = random.Random(1980)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    total = 0
    for i in range(files):
        folder = os.path.join(root, "d%02d" % (i % 40))
        os.makedirs(folder, exist_ok=True)
        text = b" ".join(rng.choice(words) for _ in range(size // 15))[: size // 3]
        data = rng.randbytes(size - len(text)) + text
        with open(os.path.join(folder, "f%04d.dat" % i), "wb") as f:
            f.write(data)
        total += len(data)
    return total


def timed(args, **kw):
    start = time.perf_counter()
    proc = subprocess.Popen(args, **kw)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed with %d" % (args[0], proc.returncode))
    return elapsed, usage.ru_maxrss  # seconds, KiB


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--extractor", required=True)
    ap.add_argument("--updater")
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--file-kb", type=int, default=120)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--keep")
    a = ap.parse_args()

    work = a.keep or tempfile.mkdtemp(prefix="zel-bench-updater-")
    try:
        stage = os.path.join(work, "stage")
        archive = os.path.join(work, "bundle.zip")
        if not os.path.exists(archive):
            print("building %d files of %d KiB ..." % (a.files, a.file_kb), flush=True)
            make_tree(stage, a.files, a.file_kb * 1024)
            subprocess.run(["zip", "-q", "-r", archive, "."], cwd=stage, check=True)
            shutil.rmtree(stage)
        with open(archive, "rb") as f:  # into the page cache, for both tools alike
            while f.read(1 << 20):
                pass
        listing = subprocess.run(["unzip", "-Zt", archive], capture_output=True, text=True,
                                 check=True).stdout
        content = int(listing.split(",")[1].split()[0])
        zip_mb = os.path.getsize(archive) / 1e6
        print("archive: %.1f MB, %s" % (zip_mb, listing.strip()))

        results = {"unzip -o": [], "Updater extraction": []}
        for r in range(a.rounds):
            for name in results:
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                if name == "unzip -o":
                    t, _ = timed(["unzip", "-o", "-q", archive, "-d", out])
                else:
                    t, _ = timed([a.extractor, archive, out])
                results[name].append(t)
        for name, times in results.items():
            best = min(times)
            print("%-20s best %.3f s  (%.0f MB/s of archive, %.0f MB/s written)  runs: %s" % (
                name, best, zip_mb / best, content / 1e6 / best,
                " ".join("%.3f" % t for t in times)))
        ratio = min(results["unzip -o"]) / min(results["Updater extraction"])
        print("Updater extraction throughput = %.0f %% of unzip -o" % (ratio * 100))

        if a.updater:
            prog = os.path.join(work, "prog")
            shutil.rmtree(prog, ignore_errors=True)
            update = os.path.join(prog, "ZELClientUpdate")
            os.makedirs(update)
            shutil.copy(a.updater, os.path.join(prog, "Updater"))
            os.link(archive, os.path.join(update, "bundle.zip"))
            with open(os.path.join(update, "ZELUpDate.ini"), "w") as f:
                f.write("[System]\nVersion=2.0\nFileCount=1\n[FileInfo]\n"
                        "FileName0=bundle\nFileVersion0=2.0\nFileIsRun0=0\n")
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            t, rss = timed([os.path.join(prog, "Updater"), "-u", "-0000000000"], env=env)
            if not os.path.exists(os.path.join(prog, "ZELUpDate.ini")):
                sys.exit("the Updater did not install the release")
            print("Updater program: %.3f s for the whole run, peak resident memory %.1f MB" % (
                t, rss / 1024))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


main()
