"""The tests' FTP server (tests/support/ftp_server.py) passing file names through as the bytes
they are on disk, UTF-8 or not, as servers with names in an older encoding do.
Usage: ftp_server_raw_names.py <ftp_server.py> <its options>
"""
import runpy
import sys

from pyftpdlib.handlers import FTPHandler

# Commands are decoded and listings encoded with this error handler: raw bytes both ways.
FTPHandler.unicode_errors = "surrogateescape"

if __name__ == "__main__":
    script = sys.argv[1]
    sys.argv = [script] + sys.argv[2:]
    runpy.run_path(script, run_name="__main__")
