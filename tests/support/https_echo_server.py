#!/usr/bin/python3
"""An HTTPS echo service on loopback for tests of the WAN lookup.

It serves with the certificate --cert and its key --key (the caller makes them), listens on
127.0.0.1 at a port the system picks and prints "PORT <n>". Paths:
  /ip          200, the body is the content of --body-file, read afresh for every request
  /redirect    302 to /ip, with an address as its body
  /not-address 200, a body that is no address
  /long-line   200, a first line longer than the client reads, then an address
  /endless     200, an address line and then data without end
  /silent      accepts the request and never answers
  /trickle     a status line, then header bytes one every 100 ms, without end
  /chunked     200, chunked, the address split across chunks (and a chunk extension)
  /to-close    200, neither length nor chunks: an address without line end, then close_notify
  /endless-headers  a status line, then header fields as fast as they go, without end
  /checked     200 with an address only for the request the WAN lookup sends (HTTP/1.1, Host
               "localhost:<port>", User-Agent "Pelio/<version>", Accept text/plain, Connection
               close); 400 otherwise
"""
import argparse
import re
import http.server
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body_file = None

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/ip":
            with open(self.body_file, "rb") as f:
                self.reply(200, f.read())
        elif path == "/redirect":
            self.reply(302, b"198.51.100.9\n", [("Location", "/ip")])
        elif path == "/not-address":
            self.reply(200, b"hello\n")
        elif path == "/long-line":
            self.reply(200, b"x" * 5000 + b"\n198.51.100.7\n")
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"198.51.100.7\n")
            chunk = b"y" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for chunk in (b"1", b"98.51.10", b"0.8\nafter the line\n"):
                self.wfile.write(b"%x;part=1\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/to-close":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"198.51.100.9")
            self.wfile.flush()
            try:
                self.connection.unwrap()  # the end of the body, which close_notify vouches for
            except (OSError, ssl.SSLError):
                pass
        elif path == "/endless-headers":
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                while True:
                    self.wfile.write(b"X-Filler: " + b"f" * 100 + b"\r\n")
            except OSError:
                pass
        elif path == "/checked":
            port = self.server.server_address[1]
            expected = (self.request_version == "HTTP/1.1"
                        and self.headers.get_all("Host") == ["localhost:%d" % port]
                        and re.fullmatch(r"Pelio/[0-9]+\.[0-9]+", self.headers.get("User-Agent", ""))
                        and self.headers.get("Accept") == "text/plain"
                        and self.headers.get("Connection") == "close")
            if expected:
                self.reply(200, b"198.51.100.10\n")
            else:
                self.reply(400, b"unexpected request\n")
        elif path == "/silent":
            time.sleep(3600)
        elif path == "/trickle":
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Slow: ")
                self.wfile.flush()
                while True:
                    time.sleep(0.1)
                    self.wfile.write(b"a")
                    self.wfile.flush()
            except OSError:
                pass
        else:
            self.reply(404, b"not found\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that rejects the certificate or hangs up is part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--body-file", required=True)
    args = parser.parse_args()
    Handler.body_file = args.body_file
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs in the request's own thread, so a silent client holds up no other.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
