#!/usr/bin/env python3
"""A relay-server stand-in for the demo: answers every UDP datagram with the same bytes.

    python3 udp_echo_server.py [--host 127.0.0.1] [--port 0] [--seconds 3600]

Prints "listening <port>" once bound, and ends by itself after --seconds.
"""

import argparse
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=3600)
    args = parser.parse_args()

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((args.host, args.port))
    print("listening", sock.getsockname()[1], flush=True)
    end = time.monotonic() + args.seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        sock.settimeout(min(left, 1.0))
        try:
            data, sender = sock.recvfrom(65536)
        except socket.timeout:
            continue
        try:
            sock.sendto(data, sender)
        except OSError:
            pass  # the sender went away; answer the next one


if __name__ == "__main__":
    sys.exit(main())
