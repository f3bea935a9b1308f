#!/usr/bin/env python3
"""Reads a minidump as Windows' own format describes it and prints what the
crash tests check, one fact a line:

  signature MDMP
  streams 3 4 6 7 ...
  exception 0xC0000005 thread 1234
  thread 1234            (one line per thread in the thread list)
  module tillvo.exe      (one line per module, the file name only)
  comment <text>         (when the dump has a comment)

Exits with 1, saying why, when the file is no minidump or is cut short."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', '..', 'tools', 'dump'))
from minidump import BadDump, Minidump  # noqa: E402


def main(path):
    try:
        with open(path, 'rb') as file:
            dump = Minidump(file.read())
    except (OSError, BadDump) as error:
        sys.exit(f'{path}: {error}')
    print('signature MDMP')
    print('streams', *sorted(dump.streams))
    if dump.exception:
        print(f'exception 0x{dump.exception["code"]:08X} '
              f'thread {dump.exception["thread"]}')
    for thread in dump.threads:
        print(f'thread {thread.id}')
    for module in dump.modules:
        print('module', module.name)
    if dump.comment:
        print('comment', dump.comment)


if __name__ == '__main__':
    main(sys.argv[1])
