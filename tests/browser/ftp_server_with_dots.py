"""The tests' FTP server (tests/support/ftp_server.py) with "." and ".." at the head of every
listing, as many servers send them. Usage: ftp_server_with_dots.py <ftp_server.py> <its options>
"""
import runpy
import sys

from pyftpdlib.filesystems import AbstractedFS

_listdir = AbstractedFS.listdir


def _listdir_with_dots(self, path):
    return [".", ".."] + list(_listdir(self, path))


AbstractedFS.listdir = _listdir_with_dots

if __name__ == "__main__":
    script = sys.argv[1]
    sys.argv = [script] + sys.argv[2:]
    runpy.run_path(script, run_name="__main__")
