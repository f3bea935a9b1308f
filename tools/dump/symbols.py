"""The unstripped programs and libraries of one build, as the symbols folder
or the release's symbols zip holds them, matched to a dump's modules by
their identity: the CodeView record (GUID and age) the linker writes into
the debug directory, which stripping keeps, or, in a dump without it (as
Wine writes them), the image's time stamp. An image's size is not
compared: stripping takes the debug sections out of the image, so the
shipped file is smaller than its unstripped copy.

For a matched module: the x64 unwind information of its exception
directory, and function, file and line through MinGW's addr2line, which
reads the DWARF the copy keeps."""
import os
import struct
import subprocess
import sys
import tempfile
import uuid
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', '..', 'packaging'))
from pe_file import NotPe, read_image  # noqa: E402

EXCEPTION_DIRECTORY = 3
DEBUG_DIRECTORY = 6
CODEVIEW = 2
ADDR2LINE = 'x86_64-w64-mingw32-addr2line'
# A program or library of the project is far smaller; a zip member that
# claims more is not taken.
MOST_IMAGE_BYTES = 512 * 1024 * 1024


class SymbolFile:
    """One unstripped image: its identity, preferred base and unwind table."""

    def __init__(self, path):
        self.path = path
        self.image = read_image(path)
        if not self.image.is_x64:
            raise NotPe(f'not an x64 image ({self.image.describe_machine()})')
        (pe_offset,) = self.image.unpack('<I', 0x3C, 'the DOS header')
        (self.time_stamp,) = self.image.unpack('<I', pe_offset + 8, 'the COFF header')
        self.image_base = self.image.image_base
        self.codeview = self._codeview()
        self.functions = self._functions()

    def _codeview(self):
        rva, size = self.image.directory(DEBUG_DIRECTORY)
        for at in range(rva, rva + size - 27, 28):
            # IMAGE_DEBUG_DIRECTORY: characteristics, time stamp, major and
            # minor version, type, size, RVA, file offset.
            _, _, _, _, kind, data_size, data_rva, _ = self.image.unpack_at(
                '<IIHHIIII', at, 'the debug directory')
            if kind == CODEVIEW and data_size >= 24:
                record = self.image.read(data_rva, 24, 'the CodeView record')
                if record[:4] == b'RSDS':
                    return record[4:20], struct.unpack_from('<I', record, 20)[0]
        return None

    def _functions(self):
        """The RUNTIME_FUNCTION entries (begin, end, unwind info RVAs),
        sorted by begin as the linker writes them."""
        rva, size = self.image.directory(EXCEPTION_DIRECTORY)
        if rva == 0:
            return []
        table = self.image.read(rva, size - size % 12, 'the exception directory')
        return [struct.unpack_from('<III', table, at)
                for at in range(0, len(table), 12)]

    def function_at(self, rva):
        low, high = 0, len(self.functions)
        while low < high:
            middle = (low + high) // 2
            begin, end, _ = self.functions[middle]
            if rva < begin:
                high = middle
            elif rva >= end:
                low = middle + 1
            else:
                return self.functions[middle]
        return None

    def read(self, rva, size):
        return self.image.read(rva, size, 'unwind information')

    def lines(self, rvas):
        """{rva: [(function, file:line), ...]} innermost first: an inlined
        function comes before the one it was inlined into."""
        if not rvas:
            return {}
        addresses = [f'{self.image_base + rva:#x}' for rva in rvas]
        try:
            output = subprocess.run(
                [ADDR2LINE, '-f', '-i', '-C', '-a', '-e', self.path] + addresses,
                capture_output=True, text=True, timeout=60, check=True).stdout
        except (OSError, subprocess.SubprocessError):
            return {}
        found = {}
        current = None
        pending = output.splitlines()
        while pending:
            line = pending.pop(0)
            if line.startswith('0x'):
                current = int(line, 16) - self.image_base
                found[current] = []
            elif current is not None and pending:
                place = pending.pop(0)
                file, _, number = place.rpartition(':')
                place = f'{os.path.basename(file)}:{number.split(" ")[0]}'
                found[current].append((line, place))
        return found


def identity_text(codeview, time_stamp):
    """As debuggers show it: the GUID in its usual form, the age, the time
    stamp in hexadecimal."""
    if codeview is None:
        return f'no CodeView record, time stamp {time_stamp:08X}'
    guid = str(uuid.UUID(bytes_le=bytes(codeview[0]))).upper()
    return f'GUID {{{guid}}} age {codeview[1]}, time stamp {time_stamp:08X}'


class Symbols:
    """The symbol files for a dump's modules, from a folder or a zip; a
    context manager, whose end deletes the files taken out of a zip."""

    def __init__(self, source, modules):
        self._temporary = None
        self.files = {}  # lower-case module name -> SymbolFile
        self.refused = []  # lines saying which files are of another build
        wanted = {module.name.lower(): module for module in modules}
        for name, path in self._paths(source, wanted):
            module = wanted[name]
            try:
                symbol = SymbolFile(path)
            except (OSError, NotPe, struct.error, IndexError) as error:
                self.refused.append(f'symbols: {module.name}: not a usable '
                                    f'x64 image ({error})')
                continue
            if self._matches(symbol, module):
                self.files[name] = symbol
            else:
                self.refused.append(
                    f'symbols: {module.name} in {source} is of another build '
                    f'({identity_text(symbol.codeview, symbol.time_stamp)}; '
                    f'the dump\'s: '
                    f'{identity_text(module.codeview, module.time_stamp)}): '
                    f'not used')

    @staticmethod
    def _matches(symbol, module):
        # Windows records the CodeView record in the dump, and debuggers
        # match by it alone; Wine leaves it out, and then the time stamp
        # decides (the build's strip keeps it).
        if module.codeview is not None:
            return module.codeview == symbol.codeview
        return module.time_stamp == symbol.time_stamp

    def _paths(self, source, wanted):
        if os.path.isdir(source):
            for entry in sorted(os.listdir(source)):
                if entry.lower() in wanted:
                    yield entry.lower(), os.path.join(source, entry)
            return
        self._temporary = tempfile.TemporaryDirectory(prefix='read_dump-')
        with zipfile.ZipFile(source) as archive:
            for member in archive.infolist():
                # Only the file name counts: a member's folders never decide
                # where it is written.
                name = member.filename.replace('\\', '/').rsplit('/', 1)[-1].lower()
                if name not in wanted or member.file_size > MOST_IMAGE_BYTES:
                    continue
                path = os.path.join(self._temporary.name, name)
                with archive.open(member) as packed, open(path, 'wb') as out:
                    out.write(packed.read(MOST_IMAGE_BYTES + 1)[:MOST_IMAGE_BYTES])
                yield name, path

    def __enter__(self):
        return self

    def __exit__(self, *_):
        # The files taken out of a zip go with the reading.
        if self._temporary:
            self._temporary.cleanup()

    def for_module(self, module):
        return self.files.get(module.name.lower()) if module else None
