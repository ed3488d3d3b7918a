#!/usr/bin/python3
"""A flood of new game clients against the relay, while one steady client plays on.

    flood.py send --target HOST:PORT [--ports 20000] [--first-port 7000]
        Sends one datagram from each of PORTS distinct source ports (bound one after the
        other from FIRST-PORT up, skipping ports in use), each socket closed right after its
        send. Prints one JSON line: {"ports": N, "seconds": S}.

    flood.py echo --bind HOST:PORT
        A UDP echo server ("ready" on standard output once bound).

    flood.py measure --exe MOSQUEN --ca CA.pem --cert C --key K --catalogue-port P
                     [--nofile 1024] [--ports 20000] [--phase-seconds 3]
        Runs the real program as scripts/bench does (catalogue server, both menus answered,
        a private mount namespace with its own hosts file), under a lowered open-file limit.
        A steady client ping-pongs through it before, during and after the flood. Prints
        one JSON object: the steady client's loss and latency per phase, the relay's peak
        and final RSS, its red lines, its exit status after SIGINT and whether the hosts
        file came back clean. Run it as root in a network namespace of its own
        (scripts/reliability does), since it listens on fixed ports.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RELAY_PORT = 47702
ECHO_PORT = 47701
CONNECT_FAILED = "无法连接到服务器:".encode()
RED = b"\033[31m"


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def send_flood(target, ports, first_port):
    sent, port = 0, first_port
    start = time.monotonic()
    while sent < ports and port < 65536:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("127.0.0.1", port))
            s.sendto(b"flood", target)
            sent += 1
        except OSError:
            pass  # a port someone else holds
        finally:
            s.close()
        port += 1
    return {"ports": sent, "seconds": round(time.monotonic() - start, 3)}


def echo(bind):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind(bind)
    print("ready", flush=True)
    while True:
        data, sender = s.recvfrom(65536)
        try:
            s.sendto(data, sender)
        except OSError:
            pass


def percentile(sorted_values, p):
    if not sorted_values:
        return None
    i = min(len(sorted_values) - 1, max(0, round(p / 100 * (len(sorted_values) - 1))))
    return sorted_values[i]


class Steady:
    """One client that sends a numbered ping and waits (up to 500 ms) for its echo."""

    def __init__(self, target):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.connect(target)
        self.seq = 0

    def run(self, seconds):
        sent, latencies = 0, []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.seq += 1
            want = b"ping %d" % self.seq
            sent += 1
            t0 = time.monotonic()
            deadline = t0 + 0.5
            self.s.send(want)
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.s.settimeout(left)
                try:
                    got = self.s.recv(65536)
                except (socket.timeout, ConnectionRefusedError):
                    break
                if got == want:  # a late echo of an earlier ping is not this one's
                    latencies.append((time.monotonic() - t0) * 1e6)
                    break
            time.sleep(0.002)
        return sent, latencies


def summary(parts):
    sent = sum(p[0] for p in parts)
    latencies = sorted(x for p in parts for x in p[1])
    return {"sent": sent, "lost": sent - len(latencies),
            "loss": round((sent - len(latencies)) / sent, 4) if sent else None,
            "p50_us": round(percentile(latencies, 50) or 0), "p99_us": round(percentile(latencies, 99) or 0)}


def status_kb(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return None


def measure(args):
    work = Path(args.work)
    (work / "mosquen.ini").write_text(
        "[zelvik]\nLISTEN_IP=127.0.0.1\nServer_List=flood\nGame_List=game\n"
        "[flood]\nIP=127.0.0.1\nSponsor=flood\nURL=-\n"
        f"[game]\nSPORT={RELAY_PORT}\nDPORT={ECHO_PORT}\nDomain=flood.mosquen.invalid\n")
    user_hosts = b"127.0.0.1 localhost\r\n::1 localhost"
    hosts = work / "hosts"
    hosts.write_bytes(user_hosts)
    procs = []
    try:
        catalogue = subprocess.Popen(
            [sys.executable, str(ROOT / "tests/support/catalogue_server.py"), "--cert", args.cert, "--key", args.key,
             "--catalogue", str(work / "mosquen.ini"), "--host", "127.0.0.1", "--port", str(args.catalogue_port)],
            stdout=subprocess.PIPE, text=True)
        procs.append(catalogue)
        assert catalogue.stdout.readline().startswith("listening"), "catalogue server did not start"
        echo_p = subprocess.Popen([sys.executable, __file__, "echo", "--bind", f"127.0.0.1:{ECHO_PORT}"],
                                  stdout=subprocess.PIPE, text=True)
        procs.append(echo_p)
        assert echo_p.stdout.readline().strip() == "ready", "echo server did not start"

        script = f'mount --bind "{hosts}" /etc/hosts && exec "{args.exe}"'
        env = dict(os.environ, SSL_CERT_FILE=args.ca)
        relay = subprocess.Popen(["prlimit", f"--nofile={args.nofile}:{args.nofile}", "unshare", "--mount",
                                  "sh", "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        procs.append(relay)
        relay.stdin.write(b"1\n1\n")
        relay.stdin.flush()
        out = bytearray()
        started = threading.Event()

        def drain():
            while True:
                chunk = os.read(relay.stdout.fileno(), 65536)
                if not chunk:
                    return
                out.extend(chunk)
                if "开始转发".encode() in out:
                    started.set()

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        assert started.wait(20), f"mosquen did not start: {bytes(out)!r}"
        base_kb = status_kb(relay.pid, "VmRSS")

        steady = Steady(("127.0.0.1", RELAY_PORT))
        result = {"nofile": args.nofile, "ports": args.ports, "rss_before_kb": base_kb}
        result["before"] = summary([steady.run(args.phase_seconds)])

        # The flood runs in a process of its own so that it does not share this one's GIL
        # with the steady client's timing.
        flood_proc = subprocess.Popen([sys.executable, __file__, "send", "--target", f"127.0.0.1:{RELAY_PORT}",
                                       "--ports", str(args.ports)], stdout=subprocess.PIPE, text=True)
        procs.append(flood_proc)
        # The steady client plays while the flood runs; "settle" and "after" follow it.
        parts = []
        while flood_proc.poll() is None:
            parts.append(steady.run(0.5))
        flood_result = json.loads(flood_proc.stdout.read())
        result["during"] = summary(parts)
        result["flood"] = flood_result
        result["settle"] = summary([steady.run(args.phase_seconds)])
        result["after"] = summary([steady.run(args.phase_seconds)])
        result["vmhwm_kb"] = status_kb(relay.pid, "VmHWM")
        result["rss_after_kb"] = status_kb(relay.pid, "VmRSS")
        result["fds_open"] = len(os.listdir(f"/proc/{relay.pid}/fd"))

        relay.send_signal(signal.SIGINT)
        try:
            rc = relay.wait(timeout=10)
        except subprocess.TimeoutExpired:
            relay.kill()
            rc = "hung"
        reader.join(timeout=5)
        text = bytes(out)
        result["exit_status"] = rc
        result["red_lines"] = text.count(RED)
        result["connect_failed_lines"] = text.count(CONNECT_FAILED)
        result["other_red_lines"] = result["red_lines"] - result["connect_failed_lines"]
        others = {line.decode(errors="replace") for line in text.split(b"\n")
                  if RED in line and CONNECT_FAILED not in line}
        result["other_red_texts"] = sorted(others)[:5]
        result["hosts_after"] = hosts.read_bytes().decode(errors="replace")
        result["hosts_clean"] = hosts.read_bytes() == user_hosts
        return result
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
                p.wait()


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("send")
    s.add_argument("--target", required=True)
    s.add_argument("--ports", type=int, default=20000)
    s.add_argument("--first-port", type=int, default=7000)
    e = sub.add_parser("echo")
    e.add_argument("--bind", required=True)
    m = sub.add_parser("measure")
    for name in ("--exe", "--ca", "--cert", "--key", "--work"):
        m.add_argument(name, required=True)
    m.add_argument("--catalogue-port", type=int, required=True)
    m.add_argument("--nofile", type=int, default=1024)
    m.add_argument("--ports", type=int, default=20000)
    m.add_argument("--phase-seconds", type=float, default=3)
    args = ap.parse_args()
    if args.mode == "send":
        print(json.dumps(send_flood(address(args.target), args.ports, args.first_port)), flush=True)
    elif args.mode == "echo":
        echo(address(args.bind))
    else:
        print(json.dumps(measure(args)), flush=True)


if __name__ == "__main__":
    main()
