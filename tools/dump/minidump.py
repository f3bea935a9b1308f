"""A minidump as Windows' own format describes it: the exception, the
threads with their registers and stacks, the modules with their identities,
the memory it holds and its comment. Only what the dump's directory points
to is read, every range checked against the file, so that a cut or hostile
dump ends in one BadDump naming the place, never in a traceback. Nothing
is copied out of the file but names and the comment, and no list is read
beyond a fixed number of entries, so the work and the memory stay bounded
by the file's size whatever counts it declares.

The x64 layouts used here (all little-endian, packed):
  header            "MDMP", version, stream count, directory RVA
  directory entry   type, size, RVA (12 bytes)
  MINIDUMP_THREAD   id, suspend count, priority class, priority, TEB,
                    stack (start, size, RVA), context (size, RVA): 48 bytes
  MINIDUMP_MODULE   base, size, checksum, time stamp, name RVA, fixed file
                    info (52 bytes), CodeView record (size, RVA), misc
                    record, two reserved words: 108 bytes
  exception stream  thread id, alignment, MINIDUMP_EXCEPTION (152 bytes),
                    context (size, RVA)
"""
import struct

THREAD_LIST, MODULE_LIST, MEMORY_LIST, EXCEPTION = 3, 4, 5, 6
MEMORY64_LIST, COMMENT_A, COMMENT_W = 9, 10, 11

# Offsets in an x64 CONTEXT: the sixteen integer registers in the unwind
# codes' numbering (RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8 ... R15),
# then RIP.
CONTEXT_REGISTERS = 0x78
CONTEXT_RIP = 0xF8
CONTEXT_SIZE = 0x100

# More than any process has; a list declaring more is read this far.
MOST_ENTRIES = 65536
MOST_NAME_BYTES = 4096


class BadDump(Exception):
    """The file is no minidump, or a part of it lies outside the file."""


class Thread:
    def __init__(self, thread_id, registers, rip, stack):
        self.id = thread_id
        self.registers = registers  # 16 integer registers, unwind numbering
        self.rip = rip
        self.stack = stack  # (start address, bytes)


class Module:
    def __init__(self, base, size, time_stamp, name, codeview):
        self.base = base
        self.size = size
        self.time_stamp = time_stamp
        self.path = name
        self.name = name.replace('/', '\\').rsplit('\\', 1)[-1]
        self.codeview = codeview  # (GUID bytes, age) or None

    def contains(self, address):
        return self.base <= address < self.base + self.size


class Minidump:
    def __init__(self, data):
        self.data = memoryview(data)
        signature, _, count, directory = self._unpack('<4sIII', 0, 'header')
        if signature != b'MDMP':
            raise BadDump(f'no minidump signature: {signature!r}')
        self._check(directory, 12 * count, 'stream directory')
        self.streams = {}
        for i in range(count):
            kind, size, rva = struct.unpack_from('<III', data, directory + 12 * i)
            # The first of a kind counts, as for Windows' own readers.
            self.streams.setdefault(kind, (size, rva))
        self.memory = self._read_memory()
        self.threads = self._read_threads()
        self.modules = self._read_modules()
        self.exception = self._read_exception()
        self.comment = self._read_comment()

    def _check(self, offset, size, what):
        if offset < 0 or size < 0 or offset + size > len(self.data):
            raise BadDump(f'cut short: {what} at {offset} (+{size}) '
                          f'outside the file of {len(self.data)} bytes')

    def _unpack(self, layout, offset, what):
        self._check(offset, struct.calcsize(layout), what)
        return struct.unpack_from(layout, self.data, offset)

    def _bytes(self, offset, size, what):
        self._check(offset, size, what)
        return self.data[offset:offset + size]

    def _entries(self, kind, header, entry, what):
        """(stream RVA, count) of a list stream whose count fits the file."""
        if kind not in self.streams:
            return None, 0
        rva = self.streams[kind][1]
        (count,) = self._unpack('<I', rva, what)
        self._check(rva + header, count * entry, what)
        return rva + header, min(count, MOST_ENTRIES)

    def _context(self, size, rva, what):
        if size < CONTEXT_SIZE:
            raise BadDump(f'{what}: a context of {size} bytes is no x64 context')
        self._check(rva, size, what)
        registers = list(self._unpack('<16Q', rva + CONTEXT_REGISTERS, what))
        (rip,) = self._unpack('<Q', rva + CONTEXT_RIP, what)
        return registers, rip

    def _read_threads(self):
        first, count = self._entries(THREAD_LIST, 4, 48, 'thread list')
        threads = []
        for i in range(count):
            (thread_id, _, _, _, _, stack_start, stack_size, stack_rva,
             context_size, context_rva) = struct.unpack_from(
                 '<IIIIQQIIII', self.data, first + 48 * i)
            registers, rip = self._context(context_size, context_rva,
                                           f'thread {thread_id}')
            stack = self._bytes(stack_rva, stack_size, f'stack of thread {thread_id}')
            threads.append(Thread(thread_id, registers, rip, (stack_start, stack)))
        return threads

    def _text16(self, rva, what):
        (length,) = self._unpack('<I', rva, what)
        text = self._bytes(rva + 4, length, what)[:MOST_NAME_BYTES]
        return bytes(text).decode('utf-16-le', 'replace')

    def _read_modules(self):
        first, count = self._entries(MODULE_LIST, 4, 108, 'module list')
        modules = []
        for i in range(count):
            at = first + 108 * i
            base, size, _, time_stamp, name_rva = struct.unpack_from(
                '<QIIII', self.data, at)
            cv_size, cv_rva = struct.unpack_from('<II', self.data, at + 76)
            name = self._text16(name_rva, f'name of module {i}')
            codeview = None
            if cv_size >= 24:
                record = bytes(self._bytes(cv_rva, 24, f'CodeView record of {name}'))
                if record[:4] == b'RSDS':
                    codeview = (record[4:20], struct.unpack_from('<I', record, 20)[0])
            modules.append(Module(base, size, time_stamp, name, codeview))
        return modules

    def _read_exception(self):
        if EXCEPTION not in self.streams:
            return None
        rva = self.streams[EXCEPTION][1]
        thread_id, _, code, _, _, address, parameters, _, kind, accessed = \
            self._unpack('<IIIIQQIIQQ', rva, 'exception')
        context_size, context_rva = self._unpack('<II', rva + 160, 'exception')
        registers, rip = self._context(context_size, context_rva, 'exception')
        # An access violation's first two parameters: what was tried, where.
        access = (kind, accessed) if parameters >= 2 else (None, None)
        return {'thread': thread_id, 'code': code, 'address': address,
                'access': access, 'registers': registers, 'rip': rip}

    def _read_comment(self):
        if COMMENT_A in self.streams:
            size, rva = self.streams[COMMENT_A]
            text = bytes(self._bytes(rva, size, 'comment'))
            return text.split(b'\0')[0].decode('utf-8', 'replace')
        if COMMENT_W in self.streams:
            size, rva = self.streams[COMMENT_W]
            text = bytes(self._bytes(rva, size, 'comment'))
            return text.decode('utf-16-le', 'replace').split('\0')[0]
        return ''

    def _read_memory(self):
        """(start address, bytes) of every range the dump holds."""
        ranges = []
        first, count = self._entries(MEMORY_LIST, 4, 16, 'memory list')
        for i in range(count):
            start, size, rva = struct.unpack_from('<QII', self.data, first + 16 * i)
            ranges.append((start, self._bytes(rva, size, f'memory range {i}')))
        if MEMORY64_LIST in self.streams:
            rva = self.streams[MEMORY64_LIST][1]
            count, data_rva = self._unpack('<QQ', rva, 'memory64 list')
            self._check(rva + 16, count * 16, 'memory64 list')
            for i in range(min(count, MOST_ENTRIES)):
                start, size = struct.unpack_from('<QQ', self.data, rva + 16 + 16 * i)
                ranges.append((start, self._bytes(data_rva, size, f'memory64 range {i}')))
                data_rva += size
        return ranges

    def read(self, address, size):
        """The bytes at a process address, or None when the dump lacks them."""
        for start, data in self.memory + [t.stack for t in self.threads]:
            if start <= address and address + size <= start + len(data):
                return data[address - start:address - start + size]
        return None

    def qword(self, address):
        data = self.read(address, 8)
        return None if data is None else struct.unpack_from('<Q', data)[0]

    def module_at(self, address):
        for module in self.modules:
            if module.contains(address):
                return module
        return None

    def thread(self, thread_id):
        for thread in self.threads:
            if thread.id == thread_id:
                return thread
        return None
