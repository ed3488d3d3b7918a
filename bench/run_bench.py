#!/usr/bin/python3
"""Relays UDP round trips through mosquen, nginx's stream proxy and socat, and directly,
side by side in interleaved rounds, and writes medians, ratios and a chart.

Run through scripts/bench, which builds what this needs. Linux, as root (mosquen runs in
a private mount namespace so that the machine's hosts file is never touched).

With --wine, "mosquen" and "mosquen-before" are Windows builds run under Wine in a
temporary prefix: Wine figures on Linux, not Windows figures.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ECHO_PORT = 47601
RELAY_PORT = 47602
CATALOGUE_PORT = 47444  # the catalogue host scripts/bench builds mosquen with
RELAYS = ["direct", "mosquen", "nginx", "socat", "floor"]


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def pids_of_tree(pid):
    """pid and all its descendants."""
    out = [pid]
    try:
        children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    except OSError:
        return out
    for c in children:
        out += pids_of_tree(int(c))
    return out


def rss_kb(pids):
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_ns(pids):
    """CPU time of every thread of the processes, from schedstat (nanoseconds)."""
    total = 0
    for p in pids:
        try:
            for t in os.listdir(f"/proc/{p}/task"):
                total += int(Path(f"/proc/{p}/task/{t}/schedstat").read_text().split()[0])
        except OSError:
            pass
    return total


def udp_ports_of(pids):
    """The local ports of the IPv4 and IPv6 UDP sockets the processes hold."""
    inodes = set()
    for p in pids:
        try:
            for fd in os.listdir(f"/proc/{p}/fd"):
                target = os.readlink(f"/proc/{p}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            pass
    ports = set()
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        for line in Path(table).read_text().splitlines()[1:]:
            fields = line.split()
            if fields[9] in inodes:
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def _cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""


def wait_udp_port_bound(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return True  # someone holds it
        finally:
            s.close()
        time.sleep(0.02)
    return False


class Proc:
    def __init__(self, argv, pin, **kw):
        if pin:
            argv = ["taskset", "-c", "0"] + argv
        self.p = subprocess.Popen(argv, start_new_session=True, **kw)

    def pids(self):
        return pids_of_tree(self.p.pid)

    def stop(self):
        try:
            os.killpg(self.p.pid, signal.SIGINT)
            self.p.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.p.wait()


HOST_ROOTS = "/etc/ssl/certs/ca-certificates.crt"  # where Wine's crypt32 reads trusted roots


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = Path(work)
        self.bin = Path(args.build)
        self.catalogue = None
        self.wine_env = None

    # --- Wine ------------------------------------------------------------------------
    def start_wine(self):
        """A temporary prefix with the null display driver (the program's hidden window
        needs one), and a roots bundle holding the test CA, for a private mount over
        HOST_ROOTS: Wine reads the host's roots in the program's own process."""
        prefix = self.work / "wineprefix"
        prefix.mkdir()
        self.wine_env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            self.wine_env.pop(name, None)  # the catalogue is fetched on loopback
        # One wineserver for the whole run, outside the relays' process groups and mounts.
        subprocess.run(["wineserver", "-p"], env=self.wine_env, check=True, start_new_session=True, timeout=60)
        subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null",
                        "/f"], env=self.wine_env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)  # Wine's services keep pipes open
        self.roots = self.work / "roots.pem"
        self.roots.write_text(Path(HOST_ROOTS).read_text() + "\n" + self.ca_file.read_text())

    def stop_wine(self):
        if self.wine_env:
            subprocess.run(["wineserver", "-k"], env=self.wine_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)

    def relay_pids(self, p):
        """The relay's processes; under Wine only the one running the program, not the
        sandbox and loader processes around it."""
        pids = p.pids()
        if not self.wine_env:
            return pids
        exe = Path(p.exe).name.encode()
        return [q for q in pids if exe in _cmdline(q)]

    # --- the processes ---------------------------------------------------------------
    def echo(self, pin, silent=False):
        argv = [str(self.bin / "bench/udp_echo"), "--bind", f"127.0.0.1:{ECHO_PORT}"]
        if silent:
            argv.append("--silent")
        p = Proc(argv, pin, stdout=subprocess.PIPE, text=True)
        assert p.p.stdout.readline().strip() == "ready", "echo server did not start"
        return p

    def start_catalogue(self):
        ca = self.work / "ca"
        subprocess.run(["sh", str(ROOT / "tests/support/make_test_ca.sh"), str(ca)], check=True)
        (self.work / "mosquen.ini").write_text(
            "[zelvik]\nLISTEN_IP=127.0.0.1\nServer_List=bench\nGame_List=game\n"
            "[bench]\nIP=127.0.0.1\nSponsor=bench\nURL=-\n"
            f"[game]\nSPORT={RELAY_PORT}\nDPORT={ECHO_PORT}\nDomain=bench.mosquen.invalid\n")
        self.catalogue = subprocess.Popen(
            [sys.executable, str(ROOT / "tests/support/catalogue_server.py"), "--cert", str(ca / "server.pem"),
             "--key", str(ca / "server.key"), "--catalogue", str(self.work / "mosquen.ini"),
             "--host", "127.0.0.1", "--port", str(CATALOGUE_PORT)],
            stdout=subprocess.PIPE, text=True, start_new_session=True)
        line = self.catalogue.stdout.readline()
        assert line.startswith("listening"), f"catalogue server: {line!r}"
        self.ca_file = ca / "ca.pem"

    def relay(self, name, pin):
        """Starts the relay; gives (process or None, the port the clients send to)."""
        if name == "direct":
            return None, ECHO_PORT
        if name.startswith("mosquen"):
            hosts = self.work / "hosts"
            hosts.write_text("127.0.0.1 localhost\n")
            # "mosquen-before": an earlier build (--before-exe), measured side by side.
            exe = self.args.before_exe if name == "mosquen-before" else self.args.exe
            if self.wine_env:
                # The program edits the hosts file of the temporary prefix.
                script = f'mount --bind "{self.roots}" {HOST_ROOTS} && exec wine "{exe}"'
                env = self.wine_env
            else:
                script = f'mount --bind "{hosts}" /etc/hosts && exec "{exe}"'
                env = dict(os.environ, SSL_CERT_FILE=str(self.ca_file))
            p = Proc(["unshare", "--mount", "sh", "-c", script], pin, stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, env=env)
            p.exe = exe  # which program to look for among its processes
            p.p.stdin.write(b"1\n1\n")
            p.p.stdin.flush()
            seen = b""
            deadline = time.time() + (120 if self.wine_env else 20)
            while "开始转发".encode() not in seen and time.time() < deadline:
                chunk = os.read(p.p.stdout.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
            assert "开始转发".encode() in seen, f"mosquen did not start: {seen!r}"
            # Keep its speed line from filling the pipe.
            p.drain = subprocess.Popen(["cat"], stdin=p.p.stdout, stdout=subprocess.DEVNULL)
            return p, RELAY_PORT
        if name == "nginx":
            prefix = self.work / "nginx"
            shutil.rmtree(prefix, ignore_errors=True)
            (prefix / "logs").mkdir(parents=True)
            conf = prefix / "nginx.conf"
            # Its strongest fit for this job: one session per client, kept open; no limit on
            # the replies per session.
            conf.write_text(f"""
load_module /usr/lib/nginx/modules/ngx_stream_module.so;
worker_processes 1;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log error;
events {{ worker_connections 65536; }}
stream {{
  server {{
    listen 127.0.0.1:{RELAY_PORT} udp;
    proxy_pass 127.0.0.1:{ECHO_PORT};
    proxy_timeout 1h;
  }}
}}
""")
            p = Proc(["nginx", "-p", str(prefix), "-c", str(conf)], pin)
            assert wait_udp_port_bound(RELAY_PORT), "nginx did not start"
            return p, RELAY_PORT
        if name == "floor":
            # Not a relay one would use: the least any user-space relay must do, as the
            # yardstick for the latency it adds (see bench/udp_floor_relay.cpp).
            p = Proc([str(self.bin / "bench/udp_floor_relay"), "--listen", f"127.0.0.1:{RELAY_PORT}",
                      "--server", f"127.0.0.1:{ECHO_PORT}"], pin, stdout=subprocess.PIPE, text=True)
            assert p.p.stdout.readline().strip() == "ready", "floor relay did not start"
            return p, RELAY_PORT
        if name == "socat":
            p = Proc(["socat", f"UDP4-LISTEN:{RELAY_PORT},bind=127.0.0.1,fork,reuseaddr",
                      f"UDP4-SENDTO:127.0.0.1:{ECHO_PORT}"], pin)
            assert wait_udp_port_bound(RELAY_PORT), "socat did not start"
            return p, RELAY_PORT
        raise ValueError(name)

    def stop_relay(self, p):
        if p is None:
            return
        p.stop()
        if hasattr(p, "drain"):
            try:
                p.drain.wait(timeout=5)
            except subprocess.TimeoutExpired:  # a process the program left holds its output
                p.drain.kill()
                p.drain.wait()

    def load(self, port, pin, **opts):
        argv = [str(self.bin / "bench/udp_load"), "--target", f"127.0.0.1:{port}"]
        for k, v in opts.items():
            argv += ["--" + k.replace("_", "-"), str(v)]
        if pin:
            argv = ["taskset", "-c", "0"] + argv
        out = subprocess.run(argv, check=True, capture_output=True, text=True, timeout=600).stdout
        return json.loads(out)

    # --- the scenarios ---------------------------------------------------------------
    def traffic(self, relay, pin, clients, window, payload):
        echo = self.echo(pin)
        p, port = self.relay(relay, pin)
        try:
            return self.load(port, pin, clients=clients, window=window, payload=payload,
                             duration=self.args.duration, warmup=self.args.warmup)
        finally:
            self.stop_relay(p)
            echo.stop()

    def memory(self, relay):
        echo = self.echo(False, silent=True)
        p, port = self.relay(relay, False)
        try:
            self.load(port, False, send_only=1000, rate=20000)  # opens the client's link
            time.sleep(0.5)
            before = rss_kb(self.relay_pids(p))
            self.load(port, False, send_only=self.args.unanswered, rate=20000)
            time.sleep(1.0)
            after = rss_kb(self.relay_pids(p))
            return {"rss_before_kb": before, "rss_after_kb": after, "rss_growth_kb": after - before}
        finally:
            self.stop_relay(p)
            echo.stop()

    def link_memory(self, relay):
        """One datagram from each of --link-ports new client ports (bench/flood.py send),
        each a new link: the relay's RSS growth per link once it has settled."""
        echo = self.echo(False)
        p, port = self.relay(relay, False)
        try:
            self.load(port, False, send_only=100, rate=20000)
            time.sleep(0.5)
            before = rss_kb(self.relay_pids(p))
            out = subprocess.run([sys.executable, str(ROOT / "bench/flood.py"), "send", "--target",
                                  f"127.0.0.1:{port}", "--ports", str(self.args.link_ports),
                                  "--first-port", "20000"], check=True, capture_output=True, text=True,
                                 timeout=600).stdout
            sent = json.loads(out)["ports"]
            # Settled: no change for a second (the relay may still be opening links).
            after, deadline = rss_kb(self.relay_pids(p)), time.time() + 60
            while time.time() < deadline:
                time.sleep(1.0)
                now = rss_kb(self.relay_pids(p))
                if now == after:
                    break
                after = now
            links = len(udp_ports_of(self.relay_pids(p)) - {port})
            return {"link_ports": sent, "links_open": links, "rss_before_kb": before, "rss_after_kb": after,
                    "rss_growth_kb": after - before, "kb_per_link": (after - before) / max(sent, 1)}
        finally:
            self.stop_relay(p)
            echo.stop()

    def link_flood(self, relay):
        """A stranger floods the port of a client's link while that client pings every 10 ms:
        the relay's CPU over the flood, and the pings answered."""
        echo = self.echo(False)
        p, port = self.relay(relay, False)
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            client.settimeout(1.0)
            client.connect(("127.0.0.1", port))
            client.send(b"open")
            client.recv(2048)
            links = udp_ports_of(self.relay_pids(p)) - {port}
            assert len(links) == 1, f"links: {links}"
            pings = {"sent": 0, "answered": 0}

            def ping():
                end = time.time() + self.args.flood_seconds
                while time.time() < end:
                    client.send(b"ping")
                    pings["sent"] += 1
                    try:
                        client.recv(2048)
                        pings["answered"] += 1
                    except OSError:
                        pass
                    time.sleep(0.01)

            pinger = threading.Thread(target=ping)
            c0 = cpu_ns(self.relay_pids(p))
            pinger.start()
            sent = self.load(links.pop(), False, send_only=int(self.args.flood_rate * self.args.flood_seconds),
                             rate=self.args.flood_rate)
            c1 = cpu_ns(self.relay_pids(p))
            pinger.join()
            return {"flood_sent": sent["sent"], "flood_seconds": sent["seconds"],
                    "relay_cpu_ms_per_s": (c1 - c0) / 1e6 / sent["seconds"],
                    "pings_sent": pings["sent"], "pings_answered": pings["answered"]}
        finally:
            client.close()
            self.stop_relay(p)
            echo.stop()

    def idle(self, relay):
        echo = self.echo(False)
        p, port = self.relay(relay, False)
        try:
            self.load(port, False, clients=1, window=1, duration=0.2, warmup=0)
            time.sleep(0.5)
            c0 = cpu_ns(self.relay_pids(p))
            time.sleep(self.args.idle)
            c1 = cpu_ns(self.relay_pids(p))
            return {"cpu_ms_per_10s": (c1 - c0) / 1e6 * 10.0 / self.args.idle}
        finally:
            self.stop_relay(p)
            echo.stop()


SCENARIOS = [
    # name, kind, options
    ("pingpong-64B", "traffic", dict(pin=False, clients=1, window=1, payload=64)),
    ("pingpong-64B-pinned", "traffic", dict(pin=True, clients=1, window=1, payload=64)),
    ("1client-32inflight-64B", "traffic", dict(pin=False, clients=1, window=32, payload=64)),
    ("64clients-8inflight-64B", "traffic", dict(pin=False, clients=64, window=8, payload=64)),
    ("64clients-8inflight-1200B", "traffic", dict(pin=False, clients=64, window=8, payload=1200)),
    ("memory-100k-unanswered", "memory", {}),
    ("idle", "idle", {}),
    ("link-flood", "link_flood", {}),
    ("memory-per-link", "link_memory", {}),
]
# Under Wine: the traffic and memory figures, not the pinned or 1200-byte runs.
WINE_SCENARIOS = ["pingpong-64B", "1client-32inflight-64B", "64clients-8inflight-64B", "memory-100k-unanswered",
                  "memory-per-link"]


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def summarise(results, relays):
    """results[scenario][relay] = list of per-round dicts -> table rows."""
    rows = []
    for name, kind, _ in SCENARIOS:
        per = results.get(name, {})
        for relay in relays:
            runs = per.get(relay, [])
            if not runs:
                continue
            row = {"scenario": name, "relay": relay, "rounds": len(runs)}
            for key in runs[0]:
                if isinstance(runs[0][key], (int, float)):
                    row[key] = median([r[key] for r in runs])
            rows.append(row)
    by = {(r["scenario"], r["relay"]): r for r in rows}
    for r in rows:
        for ref in ("direct", "nginx"):
            base = by.get((r["scenario"], ref))
            if base and "rtt_per_s" in r and base.get("rtt_per_s"):
                r[f"rtt_vs_{ref}"] = r["rtt_per_s"] / base["rtt_per_s"]
        d = by.get((r["scenario"], "direct"))
        if d and "p50_us" in r:
            r["added_p50_us"] = r["p50_us"] - d["p50_us"]
            r["added_p99_us"] = r["p99_us"] - d["p99_us"]
    for r in rows:
        for ref in ("nginx", "floor"):
            base = by.get((r["scenario"], ref))
            for q in ("p50", "p99"):
                if base and f"added_{q}_us" in r and base.get(f"added_{q}_us", 0) > 0:
                    r[f"added_{q}_vs_{ref}"] = r[f"added_{q}_us"] / base[f"added_{q}_us"]
    return rows


def markdown(rows, meta):
    out = [f"Measured {meta['date']} on {meta['machine']}; medians of {meta['rounds']} interleaved rounds.", ""]
    if meta.get("wine"):
        out[0] += " mosquen is the Windows build under Wine: Wine figures on Linux, not Windows figures."
    out.append("| scenario | relay | round trips/s | × direct | × nginx | clients served | loss | p50 µs | p99 µs | added p50 µs | added p99 µs |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        if "rtt_per_s" not in r:
            continue
        f = lambda k, fmt: (fmt % r[k]) if k in r else "–"
        out.append(f"| {r['scenario']} | {r['relay']} | {r['rtt_per_s']:.0f} | {f('rtt_vs_direct', '%.2f')} | "
                   f"{f('rtt_vs_nginx', '%.2f')} | {r['clients_served']:.0f}/{r['clients']:.0f} | "
                   f"{100 * r['loss_ratio']:.2f} % | {r['p50_us']:.1f} | {r['p99_us']:.1f} | "
                   f"{f('added_p50_us', '%.1f')} | {f('added_p99_us', '%.1f')} |")
    out += ["", "Latency added over the direct path in ping-pong, as a ratio to what nginx adds and to what "
            "the floor relay (the least a user-space relay can do) adds:", "",
            "| scenario | relay | added p50 µs | added p99 µs | p50 × nginx | p99 × nginx | p50 × floor | p99 × floor |",
            "|---|---|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        if not r["scenario"].startswith("pingpong") or r["relay"] == "direct" or "added_p50_us" not in r:
            continue
        f = lambda k: ("%.2f" % r[k]) if k in r else "–"
        out.append(f"| {r['scenario']} | {r['relay']} | {r['added_p50_us']:.1f} | {r['added_p99_us']:.1f} | "
                   f"{f('added_p50_vs_nginx')} | {f('added_p99_vs_nginx')} | {f('added_p50_vs_floor')} | "
                   f"{f('added_p99_vs_floor')} |")
    out += ["", "| scenario | relay | datagrams at the link's port per s | relay CPU ms per s of flood | "
            "pings answered |", "|---|---|---:|---:|---:|"]
    for r in rows:
        if "relay_cpu_ms_per_s" in r:
            out.append(f"| {r['scenario']} | {r['relay']} | {r['flood_sent'] / r['flood_seconds']:.0f} | "
                       f"{r['relay_cpu_ms_per_s']:.1f} | {r['pings_answered']:.0f} of {r['pings_sent']:.0f} |")
    out += ["", "| scenario | relay | new client ports | RSS before KB | RSS after KB | KB per link |",
            "|---|---|---:|---:|---:|---:|"]
    for r in rows:
        if "kb_per_link" in r:
            out.append(f"| {r['scenario']} | {r['relay']} | {r['link_ports']:.0f} | {r['rss_before_kb']:.0f} | "
                       f"{r['rss_after_kb']:.0f} | {r['kb_per_link']:.2f} |")
    out += ["", "| scenario | relay | RSS growth KB | CPU ms per 10 s idle |", "|---|---|---:|---:|"]
    for r in rows:
        if ("rss_growth_kb" in r and "kb_per_link" not in r) or "cpu_ms_per_10s" in r:
            out.append(f"| {r['scenario']} | {r['relay']} | {r.get('rss_growth_kb', '–')} | "
                       f"{('%.2f' % r['cpu_ms_per_10s']) if 'cpu_ms_per_10s' in r else '–'} |")
    return "\n".join(out) + "\n"


def chart(rows, path, relays):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("matplotlib missing: no chart")
        return
    names = [n for n, k, _ in SCENARIOS if k == "traffic"]
    fig, ax = plt.subplots(figsize=(11, 5))
    width = 0.8 / len(relays)
    by = {(r["scenario"], r["relay"]): r for r in rows}
    for i, relay in enumerate(relays):
        vals = [by.get((n, relay), {}).get("rtt_per_s", 0) for n in names]
        ax.bar([x + i * width for x in range(len(names))], vals, width, label=relay)
    ax.set_xticks([x + width * (len(relays) - 1) / 2 for x in range(len(names))])
    ax.set_xticklabels(names, rotation=15, fontsize=8)
    ax.set_ylabel("round trips per second (median)")
    ax.set_title("UDP round trips per second through each relay")
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--rounds", type=int)
    ap.add_argument("--relays")
    ap.add_argument("--scenarios", default="")
    ap.add_argument("--out", help="default: bench/results, bench/results/wine with --wine")
    ap.add_argument("--exe", help="the mosquen build measured (default: BUILD/mosquen)")
    ap.add_argument("--before-exe", help="an earlier mosquen build, run as the relay 'mosquen-before'")
    ap.add_argument("--wine", action="store_true",
                    help="--exe and --before-exe are Windows builds, run under Wine; relays direct and mosquen(-before)")
    ap.add_argument("--link-ports", type=int, default=5000, help="new client ports in memory-per-link")
    args = ap.parse_args()
    args.exe = args.exe or str(Path(args.build) / "mosquen")
    args.out = args.out or str(ROOT / ("bench/results/wine" if args.wine else "bench/results"))
    if not args.relays:
        args.relays = ",".join(["direct", "mosquen"] + (["mosquen-before"] if args.before_exe else [])) \
            if args.wine else ",".join(RELAYS)
    if args.wine and not args.scenarios:
        args.scenarios = ",".join(WINE_SCENARIOS)
    args.rounds = args.rounds or (1 if args.quick else 5)
    args.duration = 1.0 if args.quick else 3.0
    args.warmup = 0.3 if args.quick else 0.5
    args.idle = 3.0 if args.quick else 10.0
    args.unanswered = 100000
    args.flood_rate = 190000  # datagrams per second at one link's port
    args.flood_seconds = 3.0
    relays = args.relays.split(",")
    wanted = set(args.scenarios.split(",")) if args.scenarios else None

    work = tempfile.mkdtemp(prefix="mosquen-bench-")
    bench = Bench(args, work)
    results = {}
    try:
        bench.start_catalogue()
        if args.wine:
            bench.start_wine()
        for rnd in range(args.rounds):
            for name, kind, opts in SCENARIOS:
                if wanted and name not in wanted:
                    continue
                # Interleave: every relay once per scenario per round, the order rotating.
                order = relays[rnd % len(relays):] + relays[:rnd % len(relays)]
                for relay in order:
                    if kind != "traffic" and relay in ("direct", "floor"):
                        continue
                    # Finding the flooded link takes knowing the relay's sockets.
                    if kind == "link_flood" and not relay.startswith("mosquen"):
                        continue
                    # The floor relay serves one client with one datagram in flight.
                    if relay == "floor" and (opts.get("clients"), opts.get("window")) != (1, 1):
                        continue
                    if kind == "traffic":
                        r = bench.traffic(relay, **opts)
                    elif kind == "memory":
                        r = bench.memory(relay)
                    elif kind == "link_flood":
                        r = bench.link_flood(relay)
                    elif kind == "link_memory":
                        r = bench.link_memory(relay)
                    else:
                        r = bench.idle(relay)
                    results.setdefault(name, {}).setdefault(relay, []).append(r)
                    log(f"round {rnd + 1} {name} {relay}: " + json.dumps(r))
    finally:
        bench.stop_wine()
        if bench.catalogue:
            bench.catalogue.terminate()
        shutil.rmtree(work, ignore_errors=True)

    rows = summarise(results, relays)
    meta = {"date": time.strftime("%Y-%m-%d"), "rounds": args.rounds, "wine": args.wine,
            "machine": f"{os.cpu_count()} cores, " + " ".join(os.uname()[2:3]) + ", " +
            next((l.split(":", 1)[1].strip() for l in Path("/proc/cpuinfo").read_text().splitlines()
                  if l.startswith("model name")), "unknown CPU")}
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.json").write_text(json.dumps({"meta": meta, "raw": results, "rows": rows}, indent=1))
    md = markdown(rows, meta)
    (out / "results.md").write_text(md)
    chart(rows, out / "round_trips.png", relays)
    print(md)


if __name__ == "__main__":
    main()
