#!/usr/bin/python3
"""A scripted dyndns2 update service over HTTPS on loopback, for tests of the dyndns2 client.

It serves with the certificate --cert and its key --key (the caller makes them), listens on
127.0.0.1 at a port the system picks and prints "PORT <n>". Every GET is answered with the
status and body of --answer-file, read afresh for each request: its first line is the status
code, the rest the body. Before answering, it appends the request to --log-file as one line of
tab-separated fields: the request target, the Authorization header, the User-Agent header and the
Host header (empty where missing). The path /silent takes the request and never answers.
"""
import argparse
import http.server
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    answer_file = None
    log_file = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        fields = [self.path, self.headers.get("Authorization", ""), self.headers.get("User-Agent", ""),
                  self.headers.get("Host", "")]
        with open(self.log_file, "a") as log:
            log.write("\t".join(fields) + "\n")
        if self.path.startswith("/silent"):
            time.sleep(3600)
            return
        with open(self.answer_file, "rb") as f:
            status, _, body = f.read().partition(b"\n")
        self.send_response(int(status))
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that rejects the certificate or hangs up is part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--answer-file", required=True)
    parser.add_argument("--log-file", required=True)
    args = parser.parse_args()
    Handler.answer_file = args.answer_file
    Handler.log_file = args.log_file
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
