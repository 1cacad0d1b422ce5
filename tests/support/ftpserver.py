#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on 127.0.0.1 with one user.

Started by tests/support/ftpserver.cpp. Besides a plain server it can offer
explicit TLS, hide MLSD, answer LIST in the DOS form, report made-up sizes,
record every command, describe the folders while a transfer runs, die
in the middle of a transfer, send half a file as if it were whole, keep
half of every file it receives and answer as if it were whole, drop the
connection right after a rename without answering it, and refuse SIZE.
"""
import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--perm", default="elradfmwMT")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--ready-file", required=True, help="receives the port once listening")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--tls-data-required", action="store_true")
    p.add_argument("--no-mlsd", action="store_true", help="no MLSD/MLST, so clients use LIST")
    p.add_argument("--dos-list", action="store_true", help="LIST lines in the DOS/IIS form")
    p.add_argument("--cmd-log", help="every command received, one per line")
    p.add_argument("--watch", help="a local folder described in the log during transfers")
    p.add_argument("--drop", help="the server exits in the middle of a transfer of this name")
    p.add_argument("--short", help="only the first half of this file is sent, reported as complete")
    p.add_argument("--short-store", action="store_true",
                   help="only half of every file received is kept, reported as complete")
    p.add_argument("--drop-after-rnto", action="store_true",
                   help="the connection is closed right after a rename, before its answer")
    p.add_argument("--no-size", action="store_true", help="SIZE is refused as an unknown command")
    p.add_argument("--fake-size", action="append", default=[], metavar="NAME=SIZE")
    return p.parse_args()


ARGS = parse_args()
FAKE_SIZES = {}
for item in ARGS.fake_size:
    name, _, size = item.rpartition("=")
    FAKE_SIZES[name] = int(size)


def log_line(text):
    if not ARGS.cmd_log:
        return
    with open(ARGS.cmd_log, "a", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text + "\n")


def names_in(folder):
    try:
        return "|".join(sorted(os.listdir(folder)))
    except OSError:
        return "?"


class WatchedFile:
    """A file being sent or received; notes the folders at its first chunk."""

    def __init__(self, f, path, kind):
        self._f = f
        self._path = path
        self._kind = kind
        self._chunks = 0

    def _chunk(self):
        self._chunks += 1
        if self._chunks == 1:
            line = "DURING %s %s remote=%s" % (
                self._kind, os.path.basename(self._path), names_in(os.path.dirname(self._path)))
            if ARGS.watch:
                line += " local=" + names_in(ARGS.watch)
            log_line(line)
        elif ARGS.drop and os.path.basename(self._path) == ARGS.drop:
            os._exit(3)  # gone mid-transfer, as a crashed or cut-off server

    def read(self, n=-1):
        self._chunk()
        if ARGS.short and os.path.basename(self._path) == ARGS.short:
            if self._chunks > 1:
                return b""
            data = self._f.read()
            return data[: len(data) // 2]
        if ARGS.drop and os.path.basename(self._path) == ARGS.drop and self._chunks == 1:
            data = self._f.read(n)
            return data[: max(1, len(data) // 2)]
        return self._f.read(n)

    def write(self, data):
        self._chunk()
        if ARGS.short_store:
            return self._f.write(data[: len(data) // 2])
        return self._f.write(data)

    def __getattr__(self, name):
        return getattr(self._f, name)


class TestFS(AbstractedFS):
    def open(self, filename, mode):
        f = super().open(filename, mode)
        return WatchedFile(f, filename, "RETR" if "r" in mode else "STOR")

    def _faked(self, path, st):
        size = FAKE_SIZES.get(os.path.basename(path))
        if size is None:
            return st
        values = list(st)
        values[6] = size  # st_size
        return os.stat_result(values)

    def stat(self, path):
        return self._faked(path, super().stat(path))

    def lstat(self, path):
        return self._faked(path, super().lstat(path))

    def format_list(self, basedir, listing, ignore_err=True):
        if not ARGS.dos_list:
            yield from super().format_list(basedir, listing, ignore_err)
            return
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            t = time.gmtime(st.st_mtime)
            hour = t.tm_hour % 12 or 12
            stamp = "%02d-%02d-%02d  %02d:%02d%s" % (
                t.tm_mon, t.tm_mday, t.tm_year % 100, hour, t.tm_min, "PM" if t.tm_hour >= 12 else "AM")
            if os.path.isdir(os.path.join(basedir, name)):
                col = "%-14s" % "<DIR>"
            else:
                col = "%14d" % st.st_size
            line = "%s       %s %s\r\n" % (stamp, col, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


def make_handler():
    if ARGS.cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class DataHandler(TLS_DTPHandler):
            # pyftpdlib drops a data connection that is readable before the
            # transfer command, which is the case while a client (curl) runs
            # the TLS handshake right after connecting: let it finish.
            def readable(self):
                if self._ssl_accepting or self._ssl_want_read:
                    return True
                if self._ssl_established and not self.receive and not self._initialized:
                    return False
                return super().readable()

        class Handler(TLS_FTPHandler):
            dtp_handler = DataHandler

        Handler.certfile = ARGS.cert
        Handler.keyfile = ARGS.key
        Handler.tls_control_required = True
        Handler.tls_data_required = ARGS.tls_data_required
    else:
        class Handler(FTPHandler):
            pass

    def pre_process_command(self, line, cmd, arg):
        log_line("PASS ****" if cmd == "PASS" else line)
        return base_pre(self, line, cmd, arg)

    base_pre = Handler.pre_process_command
    Handler.pre_process_command = pre_process_command

    def ftp_RNTO(self, path):
        if not self._rnfr:
            return base_rnto(self, path)
        src = self._rnfr
        self._rnfr = None
        self.run_as_current_user(self.fs.rename, src, path)
        log_line("DROPPED after RNTO")
        self.close()  # renamed, and the answer is lost with the connection

    base_rnto = Handler.ftp_RNTO
    if ARGS.drop_after_rnto:
        Handler.ftp_RNTO = ftp_RNTO
    Handler.abstracted_fs = TestFS
    Handler.use_sendfile = False  # every chunk passes through WatchedFile
    Handler.banner = "zavelix test server ready."
    Handler.auth_failed_timeout = 0.1  # no 3-second penalty per refused login
    if ARGS.no_mlsd:
        Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k not in ("MLSD", "MLST")}
    if ARGS.no_size:
        Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k != "SIZE"}
    authorizer = DummyAuthorizer()
    authorizer.add_user(ARGS.user, ARGS.password, ARGS.root, perm=ARGS.perm)
    Handler.authorizer = authorizer
    return Handler


def main():
    logging.getLogger("pyftpdlib").addHandler(logging.StreamHandler(sys.stderr))
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)
    server = FTPServer(("127.0.0.1", ARGS.port), make_handler())
    port = server.socket.getsockname()[1]
    tmp = ARGS.ready_file + ".part"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.rename(tmp, ARGS.ready_file)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
