#!/usr/bin/env python3
"""The dump reader on small dumps made here: a hang dump's platform thread,
and a table of cut and hostile dumps, each of which must end in one line
and exit code 1, with no traceback and in bounded time."""
import io
import os
import struct
import sys
import tempfile
import time
import unittest
import zipfile
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import read_dump  # noqa: E402

HEADER = 32
STACK_BASE = 0x10000
MODULE_BASE = 0x140000000


def context(rip, rsp):
    data = bytearray(0x4D0)
    struct.pack_into('<Q', data, 0x78 + 8 * 4, rsp)
    struct.pack_into('<Q', data, 0xF8, rip)
    return bytes(data)


def make_dump(comment=None, exception=True, thread_count=None, name_length=None):
    """A dump of one thread in one module, at RIP module+0x1000, whose stack
    holds a return address module+0x2000 above the frame; every pointer to
    extra data is resolved after the streams' offsets are known."""
    thread_id = 77
    stack = bytearray(0x100)
    struct.pack_into('<Q', stack, 0, MODULE_BASE + 0x2000)
    name = 'C:\\tillvo\\tillvo.exe'.encode('utf-16-le')

    # Pass one: sizes of every stream, so that the blobs' place is known.
    thread_size = 4 + 48
    module_size = 4 + 108
    exception_size = 168
    comment_bytes = (comment.encode() + b'\0') if comment is not None else b''
    kinds = [(3, thread_size), (4, module_size)]
    if exception:
        kinds.append((6, exception_size))
    if comment is not None:
        kinds.append((10, len(comment_bytes)))
    body = HEADER + 12 * len(kinds)
    offsets = []
    for _, size in kinds:
        offsets.append(body)
        body += size
    blobs = bytearray()

    def blob(data):
        offset = body + len(blobs)
        blobs.extend(data)
        return offset

    thread_context = blob(context(MODULE_BASE + 0x1000, STACK_BASE))
    stack_rva = blob(stack)
    name_rva = blob(struct.pack('<I', len(name) if name_length is None else name_length) + name)
    exception_context = blob(context(MODULE_BASE + 0x1000, STACK_BASE))

    data = bytearray(struct.pack('<4sIII', b'MDMP', 0xA793, len(kinds), HEADER))
    data += bytes(HEADER - len(data))
    for (kind, size), offset in zip(kinds, offsets):
        data += struct.pack('<III', kind, size, offset)
    threads = struct.pack('<I', 1 if thread_count is None else thread_count)
    threads += struct.pack('<IIIIQQIIII', thread_id, 0, 0, 0, 0, STACK_BASE,
                           len(stack), stack_rva, 0x4D0, thread_context)
    data += threads
    module = struct.pack('<QIIII', MODULE_BASE, 0x10000, 0, 0x5F000000, name_rva)
    module += bytes(108 - len(module))
    data += struct.pack('<I', 1) + module
    if exception:
        record = struct.pack('<IIIIQQII2Q', thread_id, 0, 0xC0000005, 0, 0,
                             MODULE_BASE + 0x1000, 2, 0, 1, 8)
        record += bytes(160 - len(record))
        data += record + struct.pack('<II', 0x4D0, exception_context)
    if comment is not None:
        data += comment_bytes
    assert len(data) == body
    return bytes(data + blobs)


def run(data, symbols=None):
    """Exit code, standard output and standard error of the reader, with
    the symbols given or an empty folder."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'test.dmp')
        with open(path, 'wb') as file:
            file.write(data)
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            code = read_dump.main([path, symbols or folder])
        return code, out.getvalue(), err.getvalue()


class ReadDumpTest(unittest.TestCase):
    def test_crash_names_the_exception_fault_and_threads(self):
        code, out, err = run(make_dump())
        self.assertEqual((code, err), (0, ''))
        lines = out.splitlines()
        self.assertIn('exception 0xC0000005 access violation writing address '
                      '0x8 on thread 77', lines)
        self.assertIn('fault at tillvo.exe+0x1000', lines)
        self.assertIn('threads (1):', lines)
        self.assertIn('  thread 77 (crashed): tillvo.exe+0x1000', lines)

    def test_hang_dump_prints_the_platform_thread(self):
        code, out, err = run(make_dump(comment='hang: no heartbeat for 30 s; '
                                       'platform thread 77', exception=False))
        self.assertEqual((code, err), (0, ''))
        self.assertIn('no exception: a hang dump (hang: no heartbeat for 30 s; '
                      'platform thread 77)', out)
        self.assertRegex(out, r'platform thread 77 \(.*\):\n  #0 tillvo\.exe\+0x1000\n')

    def test_hang_dump_naming_no_thread_of_the_dump(self):
        for comment in ['platform thread 78', 'nothing said', None]:
            with self.subTest(comment=comment):
                code, out, _ = run(make_dump(comment=comment, exception=False))
                self.assertEqual(code, 0)
                self.assertIn('no platform thread of the dump', out)

    def test_cut_and_hostile_dumps_end_in_one_line(self):
        good = make_dump(comment='platform thread 77')
        cases = {
            'empty': b'',
            'no signature': b'MDMQ' + good[4:],
            'header only': good[:HEADER],
            'directory of 2**32-1 streams': good[:8] + struct.pack('<I', 0xFFFFFFFF) + good[12:],
            'directory outside': good[:12] + struct.pack('<I', 0xFFFFFFF0) + good[16:],
            'a million threads': make_dump(thread_count=1000000),
            '2**32-1 threads': make_dump(thread_count=0xFFFFFFFF),
            'name of 2**31 bytes': make_dump(name_length=0x80000000),
        }
        for cut in range(0, len(good), 13):
            cases[f'cut at {cut}'] = good[:cut]
        for name, data in cases.items():
            with self.subTest(name):
                start = time.monotonic()
                code, out, err = run(data)
                self.assertLess(time.monotonic() - start, 5)
                self.assertEqual(code, 1, out)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertRegex(err, r'^read_dump: .*test\.dmp: not a readable minidump: ')
                self.assertNotIn('Traceback', err)

    def test_symbols_zip_members_stay_in_their_folder(self):
        # A member's folders never decide where it is written, and a file
        # that is no image is refused, not read.
        with tempfile.TemporaryDirectory() as folder:
            archive_path = os.path.join(folder, 'symbols.zip')
            with zipfile.ZipFile(archive_path, 'w') as archive:
                archive.writestr('../../outside/tillvo.exe', b'MZ not an image')
            code, out, err = run(make_dump(), archive_path)
            self.assertEqual((code, err), (0, ''))
            self.assertRegex(out, r'symbols: tillvo\.exe: not a usable x64 image')
            self.assertFalse(os.path.exists(os.path.join(folder, '..', 'outside')))
            self.assertIn('fault at tillvo.exe+0x1000\n', out)


if __name__ == '__main__':
    unittest.main()
