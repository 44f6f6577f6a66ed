"""A pyftpdlib server for the tests: 127.0.0.1 (or --host), a port the system picks (or --port), one user.

Prints "PORT <n>" on stdout once it listens, then serves until it is killed.
Options: [--host ADDRESS] [--port N] --root DIR --user NAME --password TEXT [--idle-timeout SECONDS] [--no-mlsd]
[--stall-data] (data connections are opened and then never served: no byte sent or read)
[--passive-address ADDRESS] (EPSV is not offered and PASV replies name ADDRESS, as a server
behind a NAT that announces an address the client cannot reach)
[--reply-delay SECONDS] (each command waits this long before it is handled, as a slow server)
[--command-log FILE] (every command received, one per line, the password masked; an idle
time-out adds the line "# 421 idle timeout" once the reply has been sent)
[--tls-cert FILE --tls-key FILE] (explicit TLS, required on the control and the data connections).
"""
import argparse
import logging
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--idle-timeout", type=float, default=0)
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--stall-data", action="store_true")
    parser.add_argument("--passive-address")
    parser.add_argument("--command-log")
    parser.add_argument("--reply-delay", type=float, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    log = open(args.command_log, "a", buffering=1, encoding="utf-8",
               errors="replace") if args.command_log else None

    left_out = set()
    if args.no_mlsd:
        left_out |= {"MLSD", "MLST"}
    if args.passive_address:
        left_out.add("EPSV")

    base, base_dtp = (TLS_FTPHandler, TLS_DTPHandler) if args.tls_cert else (FTPHandler, DTPHandler)

    class Handler(base):
        # Loopback active mode connects back to the client's own address; allow it either way.
        permit_foreign_addresses = True
        use_gmt_times = True
        auth_failed_timeout = 0.1  # a refused login answers at once, not after 3 s
        proto_cmds = {k: v for k, v in base.proto_cmds.items()
                      if k not in left_out}
        if args.tls_cert:
            certfile = args.tls_cert
            keyfile = args.tls_key
            tls_control_required = True
            tls_data_required = True
        if args.passive_address:
            masquerade_address = args.passive_address

        def pre_process_command(self, line, cmd, arg):
            if log is not None:
                log.write("PASS ******\n" if cmd == "PASS" else line + "\n")
            if args.reply_delay > 0:
                time.sleep(args.reply_delay)
            return super().pre_process_command(line, cmd, arg)

        def handle_timeout(self):
            super().handle_timeout()
            if log is not None:
                log.write("# 421 idle timeout\n")

    class StalledDTPHandler(base_dtp):
        # The connection stays open and silent: a client must give up by its own time-out.
        def push(self, data):
            self._initialized = True

        def push_with_producer(self, producer):
            self._initialized = True

        def enable_receiving(self, type, cmd):
            self._initialized = True
            self.cmd = cmd

    if args.stall_data:
        Handler.dtp_handler = StalledDTPHandler

    Handler.authorizer = authorizer
    if args.idle_timeout > 0:
        Handler.timeout = args.idle_timeout

    server = FTPServer((args.host, args.port), Handler)
    server.max_cons = 256
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    # A fixed poll interval: pyftpdlib 1.5.7 turns a zero wait for its next timer into an endless
    # one, which would keep the idle time-out from ever firing.
    server.serve_forever(timeout=0.1, handle_exit=False)


if __name__ == "__main__":
    sys.exit(main())
