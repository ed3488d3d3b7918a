#!/usr/bin/env python3
"""Serves a relay catalogue over HTTPS, as the maker's web server would, for tests and demos.

    python3 catalogue_server.py --cert C --key K --catalogue FILE [--host 127.0.0.1] [--port N]

Port 0 (the default) picks a free port. Once listening it prints "listening <port>" and a
line feed on standard output. The catalogue file is read afresh for every request, so a
test can change it while the server runs.

    GET /Zelvik/mosquen.ini   200, the catalogue's bytes; while a file named like the
                              catalogue plus ".answer" holds "<status> [<location>]",
                              that status (with that Location) and the catalogue's bytes
    GET /redirect             302 to /Zelvik/mosquen.ini
    GET /missing              404 whose body is the catalogue
    GET /loop                 302 to itself, for ever
    GET /to-http              302 to a plain-HTTP address
    GET /cut                  200 announcing more bytes than follow: the catalogue is sent,
                              then the connection closes in the middle of the body
    GET /endless              200 without a length: "x" without end and without a line
                              feed, until the client goes away
    anything else             404 "not found"
"""

import argparse
import http.server
import socket
import socketserver
import ssl
import sys
import urllib.parse


class CatalogueServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, catalogue):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, Handler)
        self.context = context
        self.catalogue = catalogue

    def server_bind(self):
        # HTTPServer would look up this host's full name, which can wait on a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that never
        # completes it holds up no one else.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that go away early are part of the tests


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        # The absolute form ("GET https://host/path"), which every HTTP/1.1 server must take
        # and Wine's WinHTTP sends through a proxy's tunnel, names the same path.
        if "://" in self.path:
            self.path = urllib.parse.urlsplit(self.path).path or "/"
        if self.path == "/Zelvik/mosquen.ini":
            status, location = self.answer()
            self.reply(status, self.catalogue(), location)
        elif self.path == "/redirect":
            self.redirect("/Zelvik/mosquen.ini")
        elif self.path == "/missing":
            self.reply(404, self.catalogue())
        elif self.path == "/loop":
            self.redirect("/loop")
        elif self.path == "/to-http":
            self.redirect("http://127.0.0.1:1/Zelvik/mosquen.ini")
        elif self.path == "/cut":
            body = self.catalogue()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) + 100000))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/endless":
            self.send_response(200)
            self.end_headers()  # no length: the body ends with the connection
            piece = b"x" * 65536
            try:
                while True:
                    self.wfile.write(piece)
            except OSError:
                pass
            self.close_connection = True
        else:
            self.reply(404, b"not found")

    def catalogue(self):
        with open(self.server.catalogue, "rb") as f:
            return f.read()

    def answer(self):
        try:
            with open(self.server.catalogue + ".answer", encoding="utf-8") as f:
                words = f.read().split()
        except FileNotFoundError:
            return 200, None
        return int(words[0]), (words[1] if len(words) > 1 else None)

    def reply(self, status, body, location=None):
        self.send_response(status)
        if location is not None:
            self.send_header("Location", location)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description="HTTPS catalogue server for tests")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = CatalogueServer((args.host, args.port), context, args.catalogue)
    print(f"listening {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
