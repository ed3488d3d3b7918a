#!/usr/bin/python3
"""What a terminal shows: bytes rendered by a terminal emulator (pyte, Debian's python3-pyte),
so that a test can check the screen a player sees rather than the bytes that draw it.

    terminal_screen.py [--columns N] [--rows N] -            renders standard input
    terminal_screen.py [--columns N] [--rows N] [--timeout S] [--answer TEXT KEYS]... -- PROGRAM ARGS...
                                                             runs PROGRAM on a fresh
                                                             pseudo-terminal in raw mode
                                                             (Wine's console takes Enter as
                                                             CR there) and renders its output;
                                                             each --answer types KEYS once the
                                                             output holds TEXT (UTF-8), in turn

Prints "title:" and the window title the bytes set, "exit:" and the program's exit status
(-1 for standard input, "timeout" when it still ran after the timeout and was killed), then
each screen row as "|" and the row without its trailing blanks.
"""
import argparse
import os
import pty
import select
import signal
import sys
import time
import tty

import pyte


def run_on_pty(argv, timeout, answers):
    pid, master = pty.fork()
    if pid == 0:
        tty.setraw(sys.stdin.fileno())
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    output = bytearray()
    deadline = time.monotonic() + timeout
    status = "timeout"
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every holder of the terminal has closed it
            chunk = b""
        if not chunk:
            break
        output += chunk
        while answers and answers[0][0] in output:
            os.write(master, answers.pop(0)[1])
    if time.monotonic() >= deadline:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    else:
        _, code = os.waitpid(pid, 0)
        status = os.waitstatus_to_exitcode(code)
    os.close(master)
    return bytes(output), status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--columns", type=int, default=100)
    parser.add_argument("--rows", type=int, default=30)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--answer", nargs=2, action="append", default=[], metavar=("TEXT", "KEYS"))
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if args.command == ["-"]:
        output, status = sys.stdin.buffer.read(), -1
    else:
        answers = [(text.encode(), keys.encode()) for text, keys in args.answer]
        output, status = run_on_pty(args.command, args.timeout, answers)
    screen = pyte.Screen(args.columns, args.rows)
    stream = pyte.ByteStream(screen)
    stream.feed(output)
    sys.stdout.write(f"title:{screen.title}\nexit:{status}\n")
    for row in screen.display:
        sys.stdout.write("|" + row.rstrip() + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
