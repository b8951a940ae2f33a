#!/usr/bin/env python3
"""The update server under abuse, on 127.0.0.1, measured as an honest client
meets it. Starts zel-update-server (from BUILD_BIN or build/bin) over a fresh
server root and prints one line per figure:

  slow      the slowest honest call (log-in, command, file download, log-out),
            from a fresh address and from an attacking one, and the slowest
            page of the web site, while 600 connections spread over 20
            source addresses, and 8 more on the web site's port, send their
            request heads a byte a second
  flood     an honest log-in right after 6,000 log-ins
  memory    server peak and resting memory around 64 parallel 16 MB bodies
  builds    an honest download of a cached package while 12 packages of
            other dates are being built

The attacker uses the source address 127.0.0.2 (another client), unless
--same-address puts it on 127.0.0.1 beside the honest client; the slow
connections come from 127.0.0.10 on, --spread addresses of them (20).

usage: bench_abuse.py [--only slow,flood,memory,builds] [--same-address] [--spread N]
"""

import argparse
import datetime
import http.client
import os
import random
import select
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
BIN = os.environ.get("BUILD_BIN", os.path.join(SOURCE, "build", "bin"))
HONEST = "127.0.0.1"


# ------------------------------------------------------------------ frames

def archive(*values):
    out = bytearray(b"QA\x01\x01")
    for kind, v in values:
        if kind == "short":
            out += b"\x01" + struct.pack("<h", v)
        elif kind == "int":
            out += b"\x02" + struct.pack("<i", v)
        elif kind == "dword":
            out += b"\x03" + struct.pack("<I", v)
        elif kind == "double":
            out += b"\x04" + struct.pack("<d", v)
        else:
            data = v if isinstance(v, (bytes, bytearray)) else v.encode()
            out += b"\x05" + struct.pack("<I", len(data)) + data
    return bytes(out)


def values(data):
    if data[:2] != b"QA":
        raise ValueError("not an archive: %r" % data[:40])
    pos, out = 4, []
    while pos < len(data):
        tag = data[pos]
        pos += 1
        if tag == 1:
            out.append(struct.unpack_from("<h", data, pos)[0]); pos += 2
        elif tag in (2, 3):
            out.append(struct.unpack_from("<i" if tag == 2 else "<I", data, pos)[0]); pos += 4
        elif tag == 4:
            out.append(struct.unpack_from("<d", data, pos)[0]); pos += 8
        else:
            n = struct.unpack_from("<I", data, pos)[0]
            out.append(data[pos + 4:pos + 4 + n]); pos += 4 + n
    return out


def ole_date(y, m, d):
    return (datetime.datetime(y, m, d) - datetime.datetime(1899, 12, 30)).days * 1.0


class Client:
    """An honest client: one keep-alive connection from a given address."""

    def __init__(self, port, source=HONEST, timeout=120):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                               source_address=(source, 0))
        self.token = None
        self.next_id = 1

    def post(self, path, body, headers=None):
        h = {"Content-Type": "application/x-qel-archive"}
        h.update(headers or {})
        self.conn.request("POST", path, body=body, headers=h)
        r = self.conn.getresponse()
        return r.status, r.read()

    def login(self):
        status, body = self.post("/qel/v1/login", archive(("int", 1), ("text", "bench-host")))
        if status != 200:
            return False, "HTTP %d" % status
        v = values(body)
        if v[1] == 1:
            self.token = v[2].decode()
            return True, ""
        return False, v[2].decode()

    def call(self, method, args):
        body = archive(("int", 1), ("int", self.next_id), ("text", "UpdateDataService"),
                       ("text", method), ("int", 1), ("int", 0), ("int", 0),
                       ("text", archive(*args)))
        self.next_id += 1
        status, reply = self.post("/qel/v1/call", body, {"X-Qel-Session": self.token})
        if status != 200:
            raise RuntimeError("call HTTP %d" % status)
        v = values(reply)
        if v[2] != 0:
            raise RuntimeError("call status %d: %s" % (v[2], v[3]))
        return values(v[4]), values(v[5])

    def download(self, value, name):
        self.conn.request("GET", "/qel/v1/file/%d?name=%s" % (value, name),
                          headers={"X-Qel-Session": self.token})
        r = self.conn.getresponse()
        data = r.read()
        if r.status != 200:
            raise RuntimeError("download HTTP %d" % r.status)
        return len(data)

    def logout(self):
        self.post("/qel/v1/logout", b"", {"X-Qel-Session": self.token})

    def close(self):
        self.conn.close()


def honest_call(port, source=HONEST, download=False):
    """Log-in, one command (and the file it offers), log-out on a fresh
    connection; seconds taken."""
    start = time.monotonic()
    c = Client(port, source=source)
    ok, why = c.login()
    if not ok:
        raise RuntimeError("log-in refused: " + why)
    if download:
        # The sample material's first package (built by the first call, then
        # taken from the cache).
        out, _ = c.call("RequestDownloadDataFile_Callee",
                        [("short", 7), ("double", 0.0), ("dword", 0), ("text", "")])
        c.download(out[0], out[1].decode())
    else:
        c.call("RequestDownloadIniFile_Callee", [("double", 0.0), ("dword", 0), ("text", "")])
    c.logout()
    c.close()
    return time.monotonic() - start


def honest_page(port, source=HONEST):
    """The web site's portal page on a fresh connection; seconds taken."""
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120, source_address=(source, 0))
    conn.request("GET", "/")
    r = conn.getresponse()
    r.read()
    conn.close()
    if r.status >= 400:
        raise RuntimeError("page HTTP %d" % r.status)
    return time.monotonic() - start


# ------------------------------------------------------------------ server

class Server:
    def __init__(self, root, extra=()):
        self.proc = subprocess.Popen([os.path.join(BIN, "zel-update-server"), "--root", root,
                                      "--port", "0"] + list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening on "):
            raise RuntimeError("server did not start: " + line)
        self.port = int(line.rsplit(":", 1)[1])
        line = self.proc.stdout.readline().decode()
        self.site_port = int(line.rsplit(":", 1)[1]) if line.startswith("site on ") else None

    def memory(self):
        fields = {}
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    fields[key] = int(rest.split()[0]) / 1024.0
        return fields

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.proc.pid))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def make_root(big=False):
    root = tempfile.mkdtemp(prefix="zel-abuse-")
    subprocess.run([os.path.join(SOURCE, "server/sample/make-server-root.sh"), root, "--bin", BIN],
                   check=True, stdout=subprocess.DEVNULL)
    if big:
        # Material large enough that building a package takes a while:
        # 3,000 articles of 24 KB through 2026.
        db = sqlite3.connect(os.path.join(root, "content.db"))
        rnd = random.Random(7)
        start = datetime.datetime(2026, 1, 1)
        rows = []
        pool = "".join(rnd.choice("申论行测面试材料分析判断推理数量关系言语理解") for _ in range(200000))
        for i in range(3000):
            day = start + datetime.timedelta(minutes=i * 160)
            off = rnd.randrange(0, len(pool) - 8000)
            text = pool[off:off + 8000]
            rows.append(("BIG%05d" % i, "0101", day.strftime("%Y-%m-%d %H:%M:%S"),
                         "材料%d" % i, "<p>%s</p>" % text))
        db.executemany("INSERT INTO FS_News(NewsID, ClassID, AddDate, Title, Content) "
                       "VALUES(?,?,?,?,?)", rows)
        db.commit()
        db.close()
    return root


# ------------------------------------------------------------------ figures

def slow_connections(server, attackers, count=600, site_count=8, seconds=20):
    """`count` connections spread evenly over the addresses `attackers`, and
    `site_count` on the site's port, each sending its head a byte a second;
    a connection the server drops is opened again."""
    stop = threading.Event()
    reconnects = [0]
    targets = [(attackers[i % len(attackers)], server.port, b"POST /qel/v1/login")
               for i in range(count)]
    if server.site_port:
        targets += [(attackers[0], server.site_port, b"GET /")] * site_count

    def attack():
        conns = {}  # slot -> (socket, bytes sent)
        while not stop.is_set():
            for slot, (source, port, start) in enumerate(targets):
                if slot in conns or stop.is_set():
                    continue
                s = socket.socket()
                try:
                    s.bind((source, 0))
                    s.connect(("127.0.0.1", port))
                except OSError:
                    s.close()
                    continue
                s.setblocking(False)
                conns[slot] = (s, 0)
                reconnects[0] += 1
            # One byte a second on each connection; drop those the server closed.
            for slot, (s, pos) in list(conns.items()):
                head = targets[slot][2] + b" HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100000
                try:
                    r, _, _ = select.select([s], [], [], 0)
                    if r and s.recv(4096) == b"":
                        raise OSError("closed")
                    s.send(head[pos:pos + 1])
                    conns[slot] = (s, pos + 1)
                except OSError:
                    s.close()
                    del conns[slot]
            stop.wait(1.0)
        for s, _ in conns.values():
            s.close()

    honest_call(server.port, HONEST, True)  # the package is built before the attack
    rss_before = server.memory()["VmRSS"]
    threads_before = server.threads()
    t = threading.Thread(target=attack)
    t.start()
    time.sleep(3)  # the attack is in full swing
    rss_attacked = server.memory()["VmRSS"]
    kinds = [("fresh address", lambda: honest_call(server.port, HONEST, True)),
             ("attacking address", lambda: honest_call(server.port, attackers[0], True))]
    if server.site_port:
        kinds.append(("site page", lambda: honest_page(server.site_port)))
    times = {name: [] for name, _ in kinds}
    failures = {name: 0 for name, _ in kinds}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for name, run in kinds:
            try:
                times[name].append(run())
            except Exception as e:  # noqa: BLE001 - a failure is what is measured
                failures[name] += 1
                print("  honest %s failed: %s" % (name, e), file=sys.stderr)
        time.sleep(0.2)
    rss_during = server.memory()["VmRSS"]
    threads_during = server.threads()
    stop.set()
    t.join()
    print("slow: %d slow connections from %d addresses (%s..) and %d on the site port for %d s "
          "(%d opened in all); server %.1f MB and %d threads before, %.1f MB with the slow "
          "connections open, %.1f MB and %d threads after the honest calls:"
          % (count, len(attackers), attackers[0], site_count if server.site_port else 0, seconds,
             reconnects[0], rss_before, threads_before, rss_attacked, rss_during,
             threads_during))
    for name, _ in kinds:
        got = sorted(times[name])
        print("  honest %s: %d done, %d failed; median %.1f ms, slowest %.1f ms"
              % (name, len(got), failures[name], 1000 * got[len(got) // 2] if got else -1,
                 1000 * got[-1] if got else -1))


def login_flood(port, attacker, count=6000):
    c = Client(port, source=attacker)
    start = time.monotonic()
    accepted = refused = 0
    for _ in range(count):
        ok, _ = c.login()
        if ok:
            accepted += 1
        else:
            refused += 1
    flood = time.monotonic() - start
    c.close()
    t0 = time.monotonic()
    h = Client(port)
    ok, why = h.login()
    took = time.monotonic() - t0
    if ok:
        h.call("RequestDownloadIniFile_Callee", [("double", 0.0), ("dword", 0), ("text", "")])
        h.logout()
    h.close()
    print("flood: %d log-ins from %s in %.1f s (%d accepted, %d refused); honest log-in right "
          "after: %s in %.1f ms%s"
          % (count, attacker, flood, accepted, refused, "accepted" if ok else "REFUSED",
             1000 * took, "" if ok else " (" + why + ")"))


def big_bodies(server, attacker, parallel=64, size=16 << 20):
    port = server.port
    before = server.memory()["VmRSS"]
    body = b"x" * size
    peak = [before]
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            peak[0] = max(peak[0], server.memory()["VmRSS"])
            time.sleep(0.02)

    def send(path):
        s = socket.socket()
        try:
            s.bind((attacker, 0))
            s.connect(("127.0.0.1", port))
            s.sendall(("POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                       % (path, size)).encode())
            s.sendall(body)
            s.recv(100)
        except OSError:
            pass  # refused and closed: as it should be
        finally:
            s.close()

    sampler = threading.Thread(target=sample)
    sampler.start()
    for path in ("/qel/v1/login", "/qel/v1/call"):
        threads = [threading.Thread(target=send, args=(path,)) for _ in range(parallel)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    # Four rounds of malformed commands within the command limit (1 MiB).
    c = Client(port, source=attacker)
    c.login()
    token = c.token
    c.close()

    def malformed():
        k = Client(port, source=attacker)
        try:
            k.post("/qel/v1/call", b"\x00" * (1 << 20) , {"X-Qel-Session": token})
        except Exception:  # noqa: BLE001
            pass
        k.close()

    for _ in range(4):
        threads = [threading.Thread(target=malformed) for _ in range(parallel)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    sampling.set()
    sampler.join()
    hwm = server.memory()["VmHWM"]
    time.sleep(10)
    rest = server.memory()["VmRSS"]
    print("memory: %d parallel %d MB bodies to log-in and command, then 4 x %d malformed 1 MiB "
          "commands: server before %.0f MB, peak %.0f MB (high-water mark %.0f MB), "
          "10 s later %.0f MB"
          % (parallel, size >> 20, parallel, before, peak[0], hwm, rest))


def builds(port):
    # The honest client's package is cached first.
    cached_date = ole_date(2026, 11, 20)
    c = Client(port)
    c.login()
    out, _ = c.call("RequestDownloadDataFile_Callee",
                    [("short", 7), ("double", cached_date), ("dword", 0), ("text", "")])
    c.logout()
    c.close()

    errors = []

    def build(k):
        b = Client(port, source="127.0.0.%d" % (10 + k), timeout=600)
        try:
            b.login()
            b.call("RequestDownloadDataFile_Callee",
                   [("short", 7), ("double", ole_date(2026, 1, 2) + 7 * k), ("dword", 0),
                    ("text", "")])
        except Exception as e:  # noqa: BLE001
            errors.append(str(e))
        b.close()

    threads = [threading.Thread(target=build, args=(k,)) for k in range(12)]
    start = time.monotonic()
    for t in threads:
        t.start()
    time.sleep(0.5)
    times = []
    while any(t.is_alive() for t in threads):
        t0 = time.monotonic()
        h = Client(port)
        h.login()
        out, _ = h.call("RequestDownloadDataFile_Callee",
                        [("short", 7), ("double", cached_date), ("dword", 0), ("text", "")])
        size = h.download(out[0], out[1].decode())
        h.logout()
        h.close()
        times.append(time.monotonic() - t0)
        time.sleep(0.2)
    for t in threads:
        t.join()
    total = time.monotonic() - start
    print("builds: 12 packages of other dates built in %.1f s%s; %d honest cached downloads "
          "(%d bytes) meanwhile: slowest %.0f ms, median %.0f ms"
          % (total, " (%d failed)" % len(errors) if errors else "", len(times), size,
             1000 * max(times), 1000 * sorted(times)[len(times) // 2]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", default="slow,flood,memory,builds")
    parser.add_argument("--same-address", action="store_true")
    parser.add_argument("--spread", type=int, default=20)
    args = parser.parse_args()
    attacker = HONEST if args.same_address else "127.0.0.2"
    spread = [HONEST] if args.same_address else [
        "127.0.0.%d" % (10 + i) for i in range(max(1, min(args.spread, 200)))]
    todo = args.only.split(",")
    roots, servers = [], []

    def start(root):
        servers.append(Server(root))
        return servers[-1]

    try:
        if any(x in todo for x in ("slow", "flood", "memory")):
            root = make_root()
            roots.append(root)
            if "slow" in todo:
                s = start(root)
                slow_connections(s, spread)
                s.stop()
            if "flood" in todo:
                s = start(root)
                login_flood(s.port, attacker)
                s.stop()
            if "memory" in todo:
                s = start(root)
                big_bodies(s, attacker)
                s.stop()
        if "builds" in todo:
            root = make_root(big=True)
            roots.append(root)
            s = start(root)
            builds(s.port)
            s.stop()
    finally:
        for s in servers:
            if s.proc.poll() is None:
                s.proc.kill()
                s.proc.wait()
        for r in roots:
            subprocess.run(["rm", "-rf", r])


if __name__ == "__main__":
    main()
