#!/usr/bin/python3
"""An independent reader and writer of the diary database file, built on
pycryptodome's Blowfish and Python's gzip, to check the Perl side against.

  independent_db.py encrypt PASSFILE TEXTFILE OUTFILE [MTIME]
  independent_db.py decrypt PASSFILE DBFILE OUTFILE   (writes the text)
"""
import gzip
import hashlib
import os
import sys

from Cryptodome.Cipher import Blowfish


def key_iv(passphrase, salt):
    d = hashlib.md5(passphrase + salt).digest()
    out = d
    while len(out) < 64:
        d = hashlib.md5(d + passphrase + salt).digest()
        out += d
    return out[:56], out[56:64]


def encrypt(passphrase, text, mtime):
    plain = gzip.compress(text, mtime=mtime)
    plain += b" " * (-len(plain) % 8)
    salt = os.urandom(8)
    key, iv = key_iv(passphrase, salt)
    return b"Salted__" + salt + Blowfish.new(key, Blowfish.MODE_CBC, iv).encrypt(plain)


def decrypt(passphrase, data):
    if data[:8] != b"Salted__":
        raise SystemExit("not Salted__")
    key, iv = key_iv(passphrase, data[8:16])
    plain = Blowfish.new(key, Blowfish.MODE_CBC, iv).decrypt(data[16:])
    # Padding: the trailing blanks of the last block.
    plain = plain[:-8] + plain[-8:].rstrip(b" ")
    if plain[:2] == b"\x1f\x8b":
        return gzip.decompress(plain)
    return plain


def main():
    cmd, passfile, infile, outfile = sys.argv[1:5]
    passphrase = open(passfile, "rb").read()
    data = open(infile, "rb").read()
    if cmd == "encrypt":
        mtime = int(sys.argv[5]) if len(sys.argv) > 5 else None
        result = encrypt(passphrase, data, mtime)
    else:
        result = decrypt(passphrase, data)
    open(outfile, "wb").write(result)


if __name__ == "__main__":
    main()
