#!/usr/bin/env python3
"""A game-client stand-in for the demo: sends steady UDP traffic to the relay's listen
address and counts the answers.

    python3 game_client.py --host 127.0.0.1 --port N [--rate 50] [--size 400] [--seconds 600]

Sends --rate datagrams of --size bytes per second for at most --seconds, then ends by
itself. Prints one line per second: datagrams sent and answers received so far.
"""

import argparse
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--rate", type=float, default=50)
    parser.add_argument("--size", type=int, default=400)
    parser.add_argument("--seconds", type=float, default=600)
    args = parser.parse_args()

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.setblocking(False)
    payload = bytes((i % 251 for i in range(args.size)))
    sent = answers = 0
    start = time.monotonic()
    next_report = start + 1
    while True:
        now = time.monotonic()
        if now - start >= args.seconds:
            return
        due = int((now - start) * args.rate) + 1
        while sent < due:
            try:
                sock.sendto(payload, (args.host, args.port))
            except OSError:
                pass  # nothing listens yet (or no more): the relay may still be starting
            sent += 1
        while True:
            try:
                sock.recvfrom(65536)
                answers += 1
            except (BlockingIOError, ConnectionRefusedError):
                break
        if now >= next_report:
            print(f"sent {sent} answers {answers}", flush=True)
            next_report += 1
        time.sleep(1 / args.rate / 2)


if __name__ == "__main__":
    sys.exit(main())
