#!/usr/bin/env python3
"""A small HTTP CONNECT proxy for tests: it records every tunnel it opens.

    python3 connect_proxy.py [--host 127.0.0.1] [--port N]

Port 0 (the default) picks a free port. Once listening it prints "listening <port>" and a
line feed on standard output, then one line "CONNECT <host:port>" for each tunnel asked
for, before it connects. Only CONNECT is served, and only to loopback addresses; anything
else is answered with 405 or 403.
"""

import argparse
import ipaddress
import socket
import sys
import threading


def relay(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def read_head(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        data = conn.recv(4096)
        if not data:
            return None
        head += data
        if len(head) > 65536:
            return None
    return head


def handle(conn):
    with conn:
        head = read_head(conn)
        if head is None:
            return
        words = head.split(b"\r\n", 1)[0].decode("latin-1").split()
        if len(words) != 3 or words[0] != "CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        target = words[1]
        print(f"CONNECT {target}", flush=True)
        host, _, port = target.rpartition(":")
        host = host.strip("[]")
        try:
            if not ipaddress.ip_address(host).is_loopback:
                raise ValueError(host)
            upstream = socket.create_connection((host, int(port)))
        except (ValueError, OSError):
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            back = threading.Thread(target=relay, args=(upstream, conn), daemon=True)
            back.start()
            relay(conn, upstream)
            back.join()


def main():
    parser = argparse.ArgumentParser(description="HTTP CONNECT proxy for tests")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    listener = socket.create_server((args.host, args.port))
    print(f"listening {listener.getsockname()[1]}", flush=True)
    try:
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=handle, args=(conn,), daemon=True).start()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
