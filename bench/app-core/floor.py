#!/usr/bin/python3
"""What opening and saving a diary cost when C libraries do all of the work
(pycryptodome's Blowfish, zlib): the floor the diary's own open and save
are measured against. Prints "cpu SECONDS wall SECONDS" of the work alone,
interpreter start and file reading left out.

  floor.py open PASSFILE DBFILE          decrypt + gunzip
  floor.py save PASSFILE TEXTFILE OUT LEVEL
                                         gzip + encrypt + write + fsync, then
                                         the open floor of the file written
"""
import os
import sys
import time
import zlib

from Cryptodome.Cipher import Blowfish

# The key derivation of the independent implementation the tests check the
# diary against: one copy of it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app-core"))
from independent_db import key_iv  # noqa: E402


def open_floor(passphrase, data):
    key, iv = key_iv(passphrase, data[8:16])
    plain = Blowfish.new(key, Blowfish.MODE_CBC, iv).decrypt(data[16:])
    return zlib.decompressobj(31).decompress(plain)


def save_floor(passphrase, text, out, level):
    z = zlib.compressobj(level, zlib.DEFLATED, 31)
    plain = z.compress(text) + z.flush()
    plain += b" " * (-len(plain) % 8)
    salt = os.urandom(8)
    key, iv = key_iv(passphrase, salt)
    data = b"Salted__" + salt + Blowfish.new(key, Blowfish.MODE_CBC, iv).encrypt(plain)
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
    return data


def main():
    if len(sys.argv) < 4 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0 if len(sys.argv) > 1 else 2)
    cmd, passfile, infile = sys.argv[1:4]
    passphrase = open(passfile, "rb").read().rstrip(b"\n")
    data = open(infile, "rb").read()
    cpu, wall = time.process_time(), time.perf_counter()
    if cmd == "open":
        open_floor(passphrase, data)
    else:
        written = save_floor(passphrase, data, sys.argv[4], int(sys.argv[5]))
        open_floor(passphrase, written)
    print("cpu %.6f wall %.6f" % (time.process_time() - cpu, time.perf_counter() - wall))


main()
