#!/usr/bin/env python3
"""Prints the file version of a Windows program or library as Windows
Installer's File table writes it (a.b.c.d), read from the fixed part of its
version block; prints nothing for a file without one.

Usage: pe_file_version.py <file>
"""
import struct
import sys

# The version block's key, UTF-16, then padding to 32 bits and the fixed
# part, which opens with its signature.
KEY = "VS_VERSION_INFO\0".encode("utf-16-le")
SIGNATURE = 0xFEEF04BD


def file_version(data):
    at = data.find(KEY)
    while at >= 0:
        fixed = at + len(KEY)
        fixed += -fixed % 4
        if fixed + 16 <= len(data):
            signature, _, high, low = struct.unpack_from("<4I", data, fixed)
            if signature == SIGNATURE:
                return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF,
                                        low >> 16, low & 0xFFFF)
        at = data.find(KEY, at + 1)
    return None


def main():
    if len(sys.argv) != 2:
        print("usage: pe_file_version.py <file>", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        version = file_version(f.read())
    if version:
        print(version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
