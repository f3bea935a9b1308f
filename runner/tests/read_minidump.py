#!/usr/bin/env python3
"""Reads a minidump as Windows' own format describes it and prints what the
crash tests check, one fact a line:

  signature MDMP
  streams 3 4 6 7 ...
  exception 0xC0000005 thread 1234
  thread 1234            (one line per thread in the thread list)
  module tillvo.exe      (one line per module, the file name only)

Exits with 1, saying why, when the file is no minidump or is cut short."""
import struct
import sys

THREAD_LIST, MODULE_LIST, EXCEPTION = 3, 4, 6


def main(path):
    data = open(path, 'rb').read()

    def unpack(layout, offset):
        size = struct.calcsize(layout)
        if offset < 0 or offset + size > len(data):
            sys.exit(f'{path}: cut short at {offset}')
        return struct.unpack_from(layout, data, offset)

    signature, _, count, directory = unpack('<4sIII', 0)
    if signature != b'MDMP':
        sys.exit(f'{path}: no minidump signature: {signature!r}')
    print('signature MDMP')
    streams = {}
    for i in range(count):
        kind, size, rva = unpack('<III', directory + 12 * i)
        streams[kind] = (size, rva)
    print('streams', *sorted(streams))

    if EXCEPTION in streams:
        rva = streams[EXCEPTION][1]
        thread, _, code = unpack('<III', rva)
        print(f'exception 0x{code:08X} thread {thread}')
    if THREAD_LIST in streams:
        rva = streams[THREAD_LIST][1]
        (threads,) = unpack('<I', rva)
        for i in range(threads):  # MINIDUMP_THREAD: 48 bytes
            (thread,) = unpack('<I', rva + 4 + 48 * i)
            print(f'thread {thread}')
    if MODULE_LIST in streams:
        rva = streams[MODULE_LIST][1]
        (modules,) = unpack('<I', rva)
        for i in range(modules):  # MINIDUMP_MODULE: 108 bytes, packed
            (name_rva,) = unpack('<I', rva + 4 + 108 * i + 20)
            (length,) = unpack('<I', name_rva)
            name = data[name_rva + 4:name_rva + 4 + length].decode('utf-16-le')
            print('module', name.replace('/', '\\').rsplit('\\', 1)[-1])


if __name__ == '__main__':
    main(sys.argv[1])
