#!/usr/bin/env python3
"""A throwaway RFC 3161 time-stamp server on 127.0.0.1, for checking signed releases.

  loopback_tsa.py CONFIG PORT_FILE

Answers each POSTed time-stamp query with `openssl ts -reply -config CONFIG`, whose
section names the signing certificate and key. Writes the port it listens on to
PORT_FILE once it is ready, then serves until it is ended.
"""
import http.server
import os
import subprocess
import sys
import tempfile


class Handler(http.server.BaseHTTPRequestHandler):
    config = ""

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            query_file, reply_file = os.path.join(work, "query"), os.path.join(work, "reply")
            with open(query_file, "wb") as f:
                f.write(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", self.config,
                                   "-queryfile", query_file, "-out", reply_file],
                                  capture_output=True, cwd=os.path.dirname(self.config))
            if done.returncode != 0:
                self.send_error(500, done.stderr.decode(errors="replace")[:200])
                return
            with open(reply_file, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    Handler.config = os.path.abspath(argv[1])
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    partial = argv[2] + ".partial"
    with open(partial, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(partial, argv[2])
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
