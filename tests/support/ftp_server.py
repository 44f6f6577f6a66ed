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
[--tls-data-no-close-notify] (with TLS: data connections end without the server's close_notify)
[--tls-data-linger] (with TLS: after a transfer the data connection is kept open, unsaid, for 60 s)
[--tls-data-reset] (with TLS: data connections end with a reset, neither close_notify nor FIN)
[--watch PATH] (before every command, checks that PATH, below the root, exists; where it does
not, the command log gets "# missing before <command line>")
[--refuse-foreign-active] (active data connections only to the client's own address: pyftpdlib's
default check of PORT and EPRT)
[--no-rename-over] (RNTO onto an existing file is refused with 550, as some servers do)
[--refuse-stor REGEX=REPLY] (STOR of a file whose name matches REGEX is answered REPLY, such as
"^\\.=553 Prohibited file name." for a server that refuses hidden names)
[--refuse REGEX=REPLY]... (a command line that REGEX matches, as received, is answered REPLY and
not carried out, such as "^SITE CHMOD=500 Unknown command."; the first "=" ends the REGEX)
[--refuse-overwrite] (STOR and RNTO onto an existing file are refused with 550, new files allowed,
as proftpd's AllowOverwrite off)
[--quota BYTES] (an upload that would make the files below the root hold more keeps what fits and
is answered "552 Disk quota exceeded.", as a server whose disk is full)
[--umask MASK] (octal: the umask of the files the server makes)
[--mlst-mode] (MLST and MLSD give the unix.mode fact, as proftpd and pure-ftpd do, in their form
"unix.mode=0644")
The command log gets "# next sent with it" after a command that arrived together with the next one
(the client sent both before the first reply). It also gets, at the end of each upload, "# complete <path>" where its data
connection ended cleanly and was answered 226, "# aborted <path>" where it was reset or ended by
ABOR, or "# quota exceeded <path>".
"""
import argparse
import logging
import os
import re
import socket
import struct
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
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
    parser.add_argument("--tls-data-no-close-notify", action="store_true")
    parser.add_argument("--tls-data-linger", action="store_true")
    parser.add_argument("--tls-data-reset", action="store_true")
    parser.add_argument("--watch")
    parser.add_argument("--no-rename-over", action="store_true")
    parser.add_argument("--refuse-foreign-active", action="store_true")
    parser.add_argument("--refuse-stor")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--refuse-overwrite", action="store_true")
    parser.add_argument("--quota", type=int, default=-1)
    parser.add_argument("--umask")
    parser.add_argument("--mlst-mode", action="store_true")
    args = parser.parse_args()
    watched = os.path.join(args.root, args.watch) if args.watch else None
    refuse_pattern, refuse_reply = (args.refuse_stor.split("=", 1) if args.refuse_stor else (None, None))
    refusals = [(re.compile(pattern), reply) for pattern, reply in (row.split("=", 1) for row in args.refuse)]
    if args.umask is not None:
        os.umask(int(args.umask, 8))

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

    class ModeFS(AbstractedFS):
        # pyftpdlib writes the mode as Python's "0o644"; the servers that give it write "0644"
        def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
            for line in super().format_mlsx(basedir, listing, perms, facts, ignore_err):
                yield re.sub(rb"(unix\.mode=)0o", rb"\g<1>0", line)

    class Handler(base):
        # Loopback active mode connects back to the client's own address; allow it either way,
        # unless asked to check as pyftpdlib does by default.
        permit_foreign_addresses = not args.refuse_foreign_active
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
        if args.mlst_mode:
            abstracted_fs = ModeFS

        def __init__(self, *arguments, **keywords):
            super().__init__(*arguments, **keywords)
            if args.mlst_mode and "unix.mode" in self._available_facts:
                self._current_facts.append("unix.mode")

        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ******" if cmd == "PASS" else line
            if log is not None:
                log.write(shown + "\n")
                if watched and not os.path.lexists(watched):
                    log.write("# missing before " + shown + "\n")
                # the client sent the next command before this one's reply: no round trip of its own
                if b"\n" in self.ac_in_buffer:
                    log.write("# next sent with it\n")
            if args.reply_delay > 0:
                time.sleep(args.reply_delay)
            for pattern, reply in refusals:
                if pattern.search(line):
                    if cmd == "RNTO":
                        self._rnfr = None
                    self.respond(reply)
                    return None
            return super().pre_process_command(line, cmd, arg)

        def ftp_RNTO(self, path):
            if args.no_rename_over and self._rnfr and os.path.lexists(path):
                self._rnfr = None
                self.respond("550 File exists.")
                return None
            if args.refuse_overwrite and self._rnfr and os.path.lexists(path):
                self._rnfr = None
                self.respond("550 Overwrite permission denied")
                return None
            return super().ftp_RNTO(path)

        def ftp_STOR(self, file, mode="w"):
            if refuse_pattern is not None and re.search(refuse_pattern, os.path.basename(file)):
                self.respond(refuse_reply)
                return None
            if args.refuse_overwrite and "w" in mode and os.path.lexists(file):
                self.respond("550 Overwrite permission denied")
                return None
            return super().ftp_STOR(file, mode)

        def handle_timeout(self):
            super().handle_timeout()
            if log is not None:
                log.write("# 421 idle timeout\n")

    class QuotaExceeded(Exception):
        pass

    class QuotaFile:
        # The upload's file, taking no more than `room` bytes; past that it keeps what fits and
        # raises QuotaExceeded, which the data connection answers as a full disk.
        def __init__(self, file, room):
            self._file = file
            self._room = room
            self.exceeded = False

        def write(self, chunk):
            if len(chunk) > self._room:
                self._file.write(chunk[:max(self._room, 0)])
                self._room = 0
                self.exceeded = True
                raise QuotaExceeded()
            self._room -= len(chunk)
            return self._file.write(chunk)

        def __getattr__(self, name):
            return getattr(self._file, name)

    def used_bytes():
        total = 0
        for folder, _, names in os.walk(args.root):
            for name in names:
                try:
                    total += os.lstat(os.path.join(folder, name)).st_size
                except OSError:
                    pass
        return total

    TCP_CLOSE = 7

    class UploadDTPHandler(base_dtp):
        # Records in the command log how each upload ended. The peer's reset and its FIN both
        # reach pyftpdlib as a close; the socket's TCP state still tells them apart (a reset
        # leaves it closed, a FIN in CLOSE_WAIT).
        _ended = False

        def enable_receiving(self, type, cmd):
            if args.quota >= 0 and self.file_obj is not None:
                self.file_obj.flush()
                self.file_obj = QuotaFile(self.file_obj, args.quota - used_bytes())
            return super().enable_receiving(type, cmd)

        def handle_error(self):
            if isinstance(self.file_obj, QuotaFile) and self.file_obj.exceeded and not self._closed:
                self._resp = ("552 Disk quota exceeded.", logging.getLogger().info)
                self._error = True  # with TLS: closed at once, without the shutdown exchange
                return self.close()
            return super().handle_error()

        def close(self):
            if not self._ended and not self._closed and self.receive and self.file_obj is not None:
                self._ended = True
                self._log_end()
            return super().close()

        def _log_end(self):
            if log is None:
                return
            name = self.cmd_channel.fs.fs2ftp(self.file_obj.name)
            if isinstance(self.file_obj, QuotaFile) and self.file_obj.exceeded:
                log.write("# quota exceeded " + name + "\n")
                return
            try:
                info = self.socket.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)
                reset = struct.unpack("B", info[:1])[0] == TCP_CLOSE
            except (OSError, AttributeError, TypeError):
                reset = False
            complete = (self.transfer_finished and not reset and bool(self._resp)
                        and self._resp[0].startswith("226"))
            log.write(("# complete " if complete else "# aborted ") + name + "\n")

    class StalledDTPHandler(UploadDTPHandler):
        # The connection stays open and silent: a client must give up by its own time-out.
        def push(self, data):
            self._initialized = True

        def push_with_producer(self, producer):
            self._initialized = True

        def enable_receiving(self, type, cmd):
            self._initialized = True
            self.cmd = cmd

    class NoCloseNotifyDTPHandler(UploadDTPHandler):
        # The TLS layer is dropped unsaid: the socket closes without close_notify.
        def close(self):
            self._ssl_established = False
            super().close()

    lingering = []

    class LingerDTPHandler(UploadDTPHandler):
        # The transfer's reply goes out, but the connection stays open: neither close_notify
        # nor FIN, for a minute (a copy of the descriptor holds it).
        def close(self):
            if not self._closed and self.socket is not None:
                copy = os.dup(self.socket.fileno())
                lingering.append(copy)
                self.ioloop.call_later(60, os.close, copy)
            self._ssl_established = False
            super().close()

    class ResetDTPHandler(base_dtp):
        # The connection ends with a reset: a linger time of zero turns the close into an RST.
        def close(self):
            if not self._closed and self.socket is not None:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self._ssl_established = False
            super().close()

    if args.stall_data:
        Handler.dtp_handler = StalledDTPHandler
    elif args.tls_data_no_close_notify:
        Handler.dtp_handler = NoCloseNotifyDTPHandler
    elif args.tls_data_linger:
        Handler.dtp_handler = LingerDTPHandler
    elif args.tls_data_reset:
        Handler.dtp_handler = ResetDTPHandler
    else:
        Handler.dtp_handler = UploadDTPHandler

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
