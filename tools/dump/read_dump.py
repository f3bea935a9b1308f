#!/usr/bin/env python3
"""Prints what a tillvo crash or hang dump says: the exception (code and
name) with the faulting module and offset; the crashing thread's stack,
with function, file and line in the modules whose symbols match the dump
(module and offset in the others); one line per thread. A hang dump has no
exception; its comment names the platform thread, whose stack is printed
instead. Symbols of another build are refused, one line each.

  read_dump.py DUMP SYMBOLS      SYMBOLS: a folder or the release's zip

Exit code 1, with one line, for a file that is no readable minidump."""
import os
import re
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from minidump import BadDump, Minidump  # noqa: E402
from symbols import Symbols  # noqa: E402
import unwind  # noqa: E402

EXCEPTION_NAMES = {
    0x40000015: 'abort()',
    0x80000003: 'breakpoint',
    0x80000004: 'single step',
    0xC0000005: 'access violation',
    0xC0000006: 'in-page error',
    0xC000001D: 'illegal instruction',
    0xC0000025: 'noncontinuable exception',
    0xC000008C: 'array bounds exceeded',
    0xC000008E: 'floating-point division by zero',
    0xC0000094: 'integer division by zero',
    0xC0000095: 'integer overflow',
    0xC0000096: 'privileged instruction',
    0xC00000FD: 'stack overflow',
    0xC0000374: 'heap corruption',
    0xC0000409: 'stack buffer overrun (fail fast)',
    0xE06D7363: 'C++ exception',
    0x20474343: 'C++ exception (GCC)',
}
ACCESS_KINDS = {0: 'reading', 1: 'writing', 8: 'executing'}


class Places:
    """Where addresses are: module+offset, then function and file:line
    where the module's symbols are known, each inlined function on a line
    of its own. Addresses are asked for first and looked up together, one
    addr2line run per module."""

    def __init__(self, dump, symbols):
        self.dump = dump
        self.symbols = symbols
        self.wanted = []  # (address, first)
        self.found = {}  # (module name, rva) -> [(function, file:line)]

    @staticmethod
    def _rva(module, address, first):
        # The call instruction, not the one after it, tells a caller's line.
        return address - module.base - (0 if first else 1)

    def want(self, address, first):
        self.wanted.append((address, first))

    def look_up(self):
        by_module = {}
        for address, first in self.wanted:
            module = self.dump.module_at(address)
            if self.symbols.for_module(module):
                by_module.setdefault(module.name, (module, set()))[1].add(
                    self._rva(module, address, first))
        for name, (module, rvas) in by_module.items():
            found = self.symbols.for_module(module).lines(sorted(rvas))
            for rva, entries in found.items():
                self.found[(name, rva)] = [e for e in entries if e[0] != '??']

    def lines(self, address, first):
        module = self.dump.module_at(address)
        if module is None:
            return [f'{address:#x} (in no module)']
        head = f'{module.name}+{address - module.base:#x}'
        found = self.found.get((module.name, self._rva(module, address, first)))
        if not found:
            return [head]
        lines = [f'{head} {found[0][0]} ({found[0][1]})']
        lines += [f'    inlined into {name} ({where})' for name, where in found[1:]]
        return lines


def stack_title(title, stopped):
    if not stopped:
        return f'{title} (unwound with the modules\' unwind information):'
    return (f'{title} (unwound with the modules\' unwind information until: '
            f'{stopped}; then the stack scanned for return addresses into '
            f'modules with symbols):')


def print_stack(places, title, walked):
    frames, stopped = walked
    print(stack_title(title, stopped))
    for number, frame in enumerate(frames):
        lines = places.lines(frame.address, number == 0)
        scanned = ' [found by scanning]' if frame.how == 'scan' else ''
        print(f'  #{number} {lines[0]}{scanned}')
        for line in lines[1:]:
            print(f'  {line}')


def exception_text(exception):
    code = exception['code']
    text = f'exception 0x{code:08X} {EXCEPTION_NAMES.get(code, "(unknown code)")}'
    kind, address = exception['access']
    if code == 0xC0000005 and kind in ACCESS_KINDS:
        text += f' {ACCESS_KINDS[kind]} address {address:#x}'
    return f'{text} on thread {exception["thread"]}'


def read(dump_path, symbols_path):
    with open(dump_path, 'rb') as file:
        data = file.read()
    dump = Minidump(data)
    with Symbols(symbols_path, dump.modules) as symbols:
        report(dump, symbols, symbols_path)


def focus_stack(dump, symbols):
    """The thread whose stack is printed, its title and its walk: the
    crashed thread, or in a hang dump the platform thread its comment
    names; (None, '', None) when there is neither."""
    exception = dump.exception
    if exception:
        thread = dump.thread(exception['thread'])
        walked = unwind.walk(dump, symbols, exception['registers'],
                             exception['rip'], thread.stack if thread else (0, b''))
        return exception['thread'], f'crashing thread {exception["thread"]}', walked
    match = re.search(r'platform thread (\d+)', dump.comment)
    thread = dump.thread(int(match.group(1))) if match else None
    if thread is None:
        return None, '', None
    walked = unwind.walk(dump, symbols, thread.registers, thread.rip, thread.stack)
    return thread.id, f'platform thread {thread.id}', walked


def report(dump, symbols, symbols_path):
    matched = sorted(module.name for module in dump.modules
                     if symbols.for_module(module))
    print(f'symbols: {", ".join(matched) or "none"} from {symbols_path}')
    for line in symbols.refused:
        print(line)

    exception = dump.exception
    focus, title, walked = focus_stack(dump, symbols)
    # The crashed thread is where the exception was, whatever its context
    # in the thread list (in-process, that of the dump writer).
    tops = {thread.id: thread.rip for thread in dump.threads}
    if exception:
        tops[focus] = exception['rip']
    places = Places(dump, symbols)
    for number, frame in enumerate(walked[0] if walked else []):
        places.want(frame.address, number == 0)
    for rip in tops.values():
        places.want(rip, True)
    places.look_up()

    if exception:
        print(exception_text(exception))
        print(f'fault at {places.lines(exception["rip"], True)[0]}')
    elif walked:
        print(f'no exception: a hang dump ({dump.comment.strip()})')
    else:
        print('no exception, and no platform thread of the dump named '
              'by its comment: no stack to print')
    if walked:
        print_stack(places, title, walked)
    print(f'threads ({len(dump.threads)}):')
    for thread in dump.threads:
        mark = ' (crashed)' if exception and thread.id == focus else ''
        print(f'  thread {thread.id}{mark}: {places.lines(tops[thread.id], True)[0]}')


def main(arguments):
    if len(arguments) != 2:
        sys.exit('usage: read_dump.py DUMP SYMBOLS')
    dump_path, symbols_path = arguments
    try:
        read(dump_path, symbols_path)
    except BadDump as error:
        print(f'read_dump: {dump_path}: not a readable minidump: {error}',
              file=sys.stderr)
        return 1
    except (OSError, zipfile.BadZipFile) as error:
        print(f'read_dump: {error}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
