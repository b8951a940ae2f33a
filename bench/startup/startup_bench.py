#!/usr/bin/env python3
"""Start-up time and resident memory of the client.

Starts build/bin/ZELClient several times, each in fresh XDG folders, and reads
the time from process start to the main window shown (the client reports it
on stderr with ZEL_STARTUP_REPORT=1; the 2000 ms banner wait is not counted).
After each start the client is left at rest for a while, then the resident
memory of its own process is read, and that of the web engine's helper
processes (its descendants) separately. Prints the medians.

    python3 bench/startup/startup_bench.py [--bin build/bin] [--runs 7]
        [--rest 5] [--display offscreen|xvfb]
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

STARTUP_RE = re.compile(r"ZELClient: startup (\d+) ms")


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def client_pid(launcher):
    """The client itself: the launcher, or its descendant under xvfb-run."""
    for pid in [launcher] + descendants(launcher):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "ZELClient":
                    return pid
        except OSError:
            pass
    return None


def one_run(args, root):
    env = dict(os.environ)
    for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["ZEL_STARTUP_REPORT"] = "1"
    program = os.path.join(args.bin, "ZELClient")
    cmd = [program]
    if args.display == "offscreen":
        env["QT_QPA_PLATFORM"] = "offscreen"
    else:
        env.pop("QT_QPA_PLATFORM", None)
        cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", program]
    err_path = os.path.join(root, "stderr.txt")
    with open(err_path, "w") as err:
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err,
                                start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        startup = None
        while time.monotonic() < deadline and proc.poll() is None:
            with open(err_path, errors="replace") as f:
                m = STARTUP_RE.search(f.read())
            if m:
                startup = int(m.group(1))
                break
            time.sleep(0.05)
        if startup is None:
            raise RuntimeError("client did not report start-up:\n" + open(err_path).read())
        time.sleep(args.rest)
        pid = client_pid(proc.pid)
        helpers = [p for p in descendants(pid)] if pid else []
        client_rss = status_kib(pid, "VmRSS") if pid else 0
        client_pss = pss_kib(pid) if pid else 0
        helper_rss = sum(status_kib(p, "VmRSS") for p in helpers)
        helper_pss = sum(pss_kib(p) for p in helpers)
        return startup, client_rss, client_pss, len(helpers), helper_rss, helper_pss
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--rest", type=float, default=5.0,
                        help="seconds at rest before memory is read")
    parser.add_argument("--display", choices=("offscreen", "xvfb"), default="offscreen")
    args = parser.parse_args()
    if not os.access(os.path.join(args.bin, "ZELClient"), os.X_OK):
        sys.exit(f"no ZELClient in {args.bin}: build it first")
    if args.display == "xvfb" and not shutil.which("xvfb-run"):
        sys.exit("xvfb-run is missing")

    rows = []
    for i in range(args.runs):
        root = tempfile.mkdtemp(prefix="zel-bench-")
        try:
            rows.append(one_run(args, root))
        finally:
            shutil.rmtree(root, ignore_errors=True)
        s, rss, pss, n, hrss, hpss = rows[-1]
        print(f"run {i + 1}: startup {s} ms, client RSS {rss / 1024:.1f} MiB "
              f"(PSS {pss / 1024:.1f}), {n} helpers RSS {hrss / 1024:.1f} MiB "
              f"(PSS {hpss / 1024:.1f})")

    def med(k):
        return statistics.median(r[k] for r in rows)

    print(f"startup to main window shown (banner wait excluded), median of {len(rows)}: "
          f"{med(0):.0f} ms")
    print(f"client process resident at rest, median: {med(1) / 1024:.1f} MiB "
          f"(PSS {med(2) / 1024:.1f} MiB)")
    print(f"web engine helper processes, median: {med(4) / 1024:.1f} MiB RSS summed "
          f"(PSS {med(5) / 1024:.1f} MiB) over {med(3):.0f} processes")


if __name__ == "__main__":
    main()
