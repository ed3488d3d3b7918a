#!/usr/bin/python3
"""Serves hostile catalogues to the real program and measures its peak memory against
the catalogue's size.

    hostile_catalogue.py --exe MOSQUEN --ca CA.pem --cert C --key K --catalogue-port P
                         [--kinds long_line,random,sections,servers] [--scales 0.25,0.5,1]

For each kind and scale it serves the catalogue on 127.0.0.1:P (the program's compiled-in
catalogue host), runs the program in a private mount namespace with a hosts file of its
own, answers both menus (the last server for the server list, else the first item),
waits for the relay announcement, reads VmHWM, sends SIGINT and checks exit status 0 and
a clean hosts file. Prints one JSON list. Run it as root in a network namespace of its own
(scripts/reliability does), since the catalogue port is fixed.

Kinds at scale 1: long_line, one 50 MB key line; random, 1 MB of random bytes; sections,
a million section headers; servers, a Server_List of 100,000 items.
"""
import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def usable(server_list="Main"):
    return ("[zelvik]\nLISTEN_IP=127.0.0.1\nServer_List=" + server_list + "\nGame_List=Game\n"
            "[Main]\nIP=127.0.0.1\nSponsor=Sponsor Main\nURL=-\n"
            "[Game]\nSPORT=47801\nDPORT=47802\nDomain=game.hostile.invalid\n").encode()


def make(kind, scale):
    """The catalogue's bytes, the answer to the server menu, and the announcement's start."""
    if kind == "long_line":
        return (usable() + b"[padding]\nFiller=" + b"x" * int(scale * (50 << 20)) + b"\n", b"1\n",
                "开始转发: Game(127.0.0.1:47801) -> Main\n")
    if kind == "random":
        return random.Random(20261214).randbytes(int(scale * (1 << 20))), b"1\n", "开始转发: (:0) -> \n"
    if kind == "sections":
        n = int(scale * 1_000_000)
        return usable() + "".join(f"[s{i}]\n" for i in range(n)).encode(), b"1\n", "开始转发: Game(127.0.0.1:47801) -> Main\n"
    if kind == "servers":
        n = int(scale * 100_000)
        names = ",".join(f"srv{i}" for i in range(n))
        last = f"srv{n - 1}"
        text = usable(names) + f"[{last}]\nIP=127.0.0.1\nSponsor=Last\nURL=-\n".encode()
        return text, f"{n}\n".encode(), f"开始转发: Game(127.0.0.1:47801) -> {last}\n"
    raise ValueError(kind)


def status_kb(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return None


def run_one(args, work, kind, scale):
    catalogue, server_answer, announcement = make(kind, scale)
    (work / "mosquen.ini").write_bytes(catalogue)
    user_hosts = b"127.0.0.1 localhost\r\n::1 localhost"
    hosts = work / "hosts"
    hosts.write_bytes(user_hosts)
    server = subprocess.Popen(
        [sys.executable, str(ROOT / "tests/support/catalogue_server.py"), "--cert", args.cert, "--key", args.key,
         "--catalogue", str(work / "mosquen.ini"), "--host", "127.0.0.1", "--port", str(args.catalogue_port)],
        stdout=subprocess.PIPE, text=True)
    relay = None
    try:
        assert server.stdout.readline().startswith("listening"), "catalogue server did not start"
        script = f'mount --bind "{hosts}" /etc/hosts && exec "{args.exe}"'
        env = dict(os.environ, SSL_CERT_FILE=args.ca)
        start = time.monotonic()
        relay = subprocess.Popen(["unshare", "--mount", "sh", "-c", script], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        out = bytearray()
        seen = threading.Condition()

        def drain():
            while True:
                chunk = os.read(relay.stdout.fileno(), 1 << 20)
                with seen:
                    if chunk:
                        out.extend(chunk)
                    seen.notify_all()
                if not chunk:
                    return

        threading.Thread(target=drain, daemon=True).start()

        def wait_for(needle, count, timeout):
            needle = needle.encode() if isinstance(needle, str) else needle
            with seen:
                return seen.wait_for(lambda: out.count(needle) >= count or relay.poll() is not None, timeout) and \
                    out.count(needle) >= count

        prompt = "请选择一个选项"
        assert wait_for(prompt, 1, 120), f"{kind}: no server prompt"
        menu_seconds = time.monotonic() - start
        relay.stdin.write(server_answer)
        relay.stdin.flush()
        assert wait_for(prompt, 2, 60), f"{kind}: no game prompt"
        relay.stdin.write(b"1\n")
        relay.stdin.flush()
        assert wait_for(announcement, 1, 60), f"{kind}: no announcement: {bytes(out[-500:])!r}"
        peak = status_kb(relay.pid, "VmHWM")
        rss = status_kb(relay.pid, "VmRSS")
        relay.send_signal(signal.SIGINT)
        rc = relay.wait(timeout=30)
        menu_items = out.split("请选择服务器:\n".encode(), 1)[1].split(prompt.encode(), 1)[0].count(b"\n")
        return {"kind": kind, "scale": scale, "catalogue_bytes": len(catalogue), "vmhwm_kb": peak, "rss_kb": rss,
                "seconds_to_menu": round(menu_seconds, 2), "server_menu_items": menu_items, "exit_status": rc,
                "stderr": relay.stderr.read().decode(errors="replace"), "hosts_clean": hosts.read_bytes() == user_hosts}
    finally:
        for p in (relay, server):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()


def main():
    ap = argparse.ArgumentParser()
    for name in ("--exe", "--ca", "--cert", "--key"):
        ap.add_argument(name, required=True)
    ap.add_argument("--catalogue-port", type=int, required=True)
    ap.add_argument("--kinds", default="long_line,random,sections,servers")
    ap.add_argument("--scales", default="0.25,0.5,1")
    args = ap.parse_args()
    results = []
    with tempfile.TemporaryDirectory(prefix="mosquen-hostile-") as work:
        for kind in args.kinds.split(","):
            for scale in (float(s) for s in args.scales.split(",")):
                r = run_one(args, Path(work), kind, scale)
                print(f"{kind} x{scale}: {r['catalogue_bytes']} bytes, VmHWM {r['vmhwm_kb']} kB", file=sys.stderr)
                results.append(r)
    print(json.dumps(results))


if __name__ == "__main__":
    main()
