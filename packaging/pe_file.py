#!/usr/bin/env python3
"""Reads what the build and the package need from a Windows program or
library (PE32 or PE32+), without any tool of the platform.

Only the image's own tables are read, through its section table: bytes that
merely look like a version block or a library name elsewhere in the file
(another program embedded in its data, say) are never taken for them. The
one exception is the delay-import descriptors GNU's linker leaves out of
the delay-import directory, which are found by their shape (see
gnu_delay_descriptors). A file that is not a PE image, or a table that
points outside the file or runs past its end, is refused with one line on
standard error (exit code 1). What the reader keeps grows with the bytes it
has read, never with a count the file declares; tables whose entries share
or overlap until they name more than the file holds are refused too.
"""
import re
import struct
import sys

USAGE = """usage: pe_file.py COMMAND FILE

  version FILE        the file version and language of its version resource,
                      as Windows Installer's File table writes them
                      ("a.b.c.d<TAB>language"); nothing for a file without one
  delay-imports FILE  the libraries it loads on first use, one a line
  imports FILE        every function it imports, load-time and delay-loaded,
                      one a line: "library<TAB>name" or "library<TAB>#ordinal"
  exports FILE        the names it exports, one a line, then "#ordinal" for
                      each exported ordinal; a forwarded one is followed by
                      a tab and where it leads ("library.function")
  -h, --help          this text"""

EXPORT_DIRECTORY = 0
IMPORT_DIRECTORY = 1
RESOURCE_DIRECTORY = 2
BASE_RELOCATION_DIRECTORY = 5
DELAY_IMPORT_DIRECTORY = 13
RT_VERSION = 16
MACHINE_X64 = 0x8664
PE32 = 0x10B
PE32_PLUS = 0x20B
FIXED_SIGNATURE = 0xFEEF04BD
NEUTRAL_LANGUAGE = 0
# The IMAGE_DLLCHARACTERISTICS flags that make a file relocatable at high
# addresses and its data not executable.
HARDENING_FLAGS = ((0x0040, "ASLR"), (0x0020, "high-entropy ASLR"),
                   (0x0100, "NX"))
# A resource directory has three levels (type, name, language).
RESOURCE_LEVELS = 3


class NotPe(Exception):
    pass


class TablesOverlap(NotPe):
    """Tables that share or overlap their entries so much that reading
    them would keep more than the file holds."""


class Image:
    """A PE file's bytes with its headers and section table, to read what a
    relative virtual address (RVA) of the image points to."""

    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise NotPe("not a Windows program or library (no DOS header)")
        pe_offset, = self.unpack("<I", 0x3C, "the DOS header")
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise NotPe("no PE signature")
        coff = pe_offset + 4
        (self.machine, section_count, _, self.symbol_table, self.symbol_count,
         optional_size, _) = self.unpack("<HHIIIHH", coff, "the COFF header")
        optional = coff + 20
        self.magic, self.linker_major = self.unpack("<HB", optional, "the optional header")
        if self.magic not in (PE32, PE32_PLUS):
            raise NotPe("unknown optional header magic %#x" % self.magic)
        self.dll_characteristics, = self.unpack(
            "<H", optional + 70, "the optional header")
        if self.magic == PE32_PLUS:
            self.image_base, = self.unpack("<Q", optional + 24, "the optional header")
            directories = optional + 112
        else:
            self.image_base, = self.unpack("<I", optional + 28, "the optional header")
            directories = optional + 96
        directory_count, = self.unpack("<I", directories - 4, "the optional header")
        self.directories = [
            self.unpack("<II", directories + 8 * index, "the data directories")
            for index in range(min(directory_count, 16))]
        self.sections = []
        table = optional + optional_size
        for index in range(section_count):
            (virtual_size, address, raw_size, raw_offset) = self.unpack(
                "<IIII", table + 40 * index + 8, "the section table")
            raw_size = min(raw_size, max(0, len(data) - raw_offset))
            self.sections.append(
                (address, virtual_size or raw_size, raw_offset, raw_size))
        self.left_to_keep = 0

    def start_reading(self):
        """Begins reading one set of tables (the imports, the delay imports,
        the exports), which may keep names and entries up to the file's
        size. Entries that share or overlap (a thousand thunks naming one
        long name, descriptors sharing one thunk table) would otherwise
        make what is kept grow with the square of the file."""
        self.left_to_keep = len(self.data)

    def keep(self, size, what, rva):
        self.left_to_keep -= size
        if self.left_to_keep < 0:
            raise TablesOverlap("%s at %#x: the tables name more than the file "
                                "holds (they share or overlap their entries)"
                                % (what, rva))

    def unpack(self, layout, offset, what):
        """struct.unpack_from, refused with a line naming `what` when it
        would read past the end of the file."""
        if offset < 0 or offset + struct.calcsize(layout) > len(self.data):
            raise NotPe("%s runs past the end of the file" % what)
        return struct.unpack_from(layout, self.data, offset)

    @property
    def is_x64(self):
        return self.machine == MACHINE_X64 and self.magic == PE32_PLUS

    def describe_machine(self):
        bits = "PE32+" if self.magic == PE32_PLUS else "PE32, 32-bit"
        return "machine %#x, %s" % (self.machine, bits)

    def missing_hardening(self):
        """The names of the hardening flags the image lacks."""
        return [name for flag, name in HARDENING_FLAGS
                if not self.dll_characteristics & flag]

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) when absent."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def section_of(self, rva):
        for section in self.sections:
            address, size, _, raw_size = section
            if address <= rva < address + min(size, raw_size):
                return section
        return None

    def offset(self, rva, what):
        """The file offset of an RVA held in a section's file data."""
        section = self.section_of(rva)
        if section is None:
            raise NotPe("%s at %#x is in no section's data" % (what, rva))
        return section[2] + rva - section[0]

    def read(self, rva, size, what):
        """`size` bytes at an RVA, all within one section's file data."""
        section = self.section_of(rva)
        if section is None:
            raise NotPe("%s at %#x is in no section's data" % (what, rva))
        address, _, raw_offset, raw_size = section
        if rva + size > address + raw_size:
            raise NotPe("%s at %#x runs past the end of its section" % (what, rva))
        start = raw_offset + rva - address
        return self.data[start:start + size]

    def unpack_at(self, layout, rva, what):
        return struct.unpack(layout, self.read(rva, struct.calcsize(layout), what))

    def text(self, rva, what):
        """A NUL-terminated ASCII name within one section."""
        section = self.section_of(rva)
        if section is None:
            raise NotPe("%s at %#x is in no section's data" % (what, rva))
        address, _, raw_offset, raw_size = section
        start = raw_offset + rva - address
        end = self.data.find(b"\0", start, raw_offset + raw_size)
        if end < 0:
            raise NotPe("%s at %#x has no end" % (what, rva))
        self.keep(end - start + 1, what, rva)
        return self.data[start:end].decode("ascii", "replace")


def read_image(path):
    with open(path, "rb") as stream:
        return Image(stream.read())


# Imports. A thunk is 8 bytes in PE32+ and 4 in PE32; its high bit marks an
# import by ordinal, otherwise it is the RVA of a hint and a name.

def thunk_functions(image, table_rva, what):
    """The functions of one import name table: names, or "#ordinal"."""
    size, layout = (8, "<Q") if image.magic == PE32_PLUS else (4, "<I")
    ordinal_flag = 1 << (8 * size - 1)
    functions = []
    at = table_rva
    while True:
        thunk, = image.unpack_at(layout, at, what)
        if thunk == 0:
            return functions
        image.keep(size, what, at)
        if thunk & ordinal_flag:
            functions.append("#%d" % (thunk & 0xFFFF))
        else:
            functions.append(image.text((thunk & 0x7FFFFFFF) + 2, what))
        at += size


def load_time_imports(image):
    """(library, [functions]) of the import directory: 20-byte descriptors
    up to one that is all zero."""
    rva, size = image.directory(IMPORT_DIRECTORY)
    libraries = []
    image.start_reading()
    if rva == 0 or size == 0:
        return libraries
    at = rva
    while True:
        (name_table, _, _, name, address_table) = image.unpack_at(
            "<5I", at, "the import table")
        if not any((name_table, name, address_table)):
            return libraries
        library = image.text(name, "an imported library's name")
        libraries.append((library, thunk_functions(
            image, name_table or address_table, "the imports of " + library)))
        at += 20


def delay_descriptor_imports(image, at, end=None):
    """(library, [functions]) of the 32-byte delay-import descriptors from
    `at` up to one that is all zero (or `end`). Attribute bit 0 says its
    fields are RVAs; without it (old linkers) they are addresses."""
    libraries = []
    while end is None or at < end:
        descriptor = image.unpack_at("<8I", at, "the delay-import table")
        if not any(descriptor):
            break
        attributes, name, _, _, name_table = descriptor[:5]
        base = 0 if attributes & 1 else image.image_base
        library = image.text(name - base, "a delay-loaded library's name")
        libraries.append((library, thunk_functions(
            image, name_table - base, "the delay imports of " + library)))
        at += 32
    return libraries


# GNU's dlltool -y puts each library's descriptor into the code section and
# GNU ld (linker version 2, binutils') leaves data directory 13 empty. Such
# a descriptor is found by its shape: attributes 1 (RVAs), four RVAs, three
# zero fields, a library name of a file name's characters, and a name table
# whose thunks hold. Images of other linkers are never searched.
GNU_LINKER_MAJOR = 2
GNU_DESCRIPTOR = re.compile(rb"\x01\0\0\0.{16}\0{12}", re.S)
LIBRARY_NAME = re.compile(r"[A-Za-z0-9_.\-]+\.(dll|drv|exe|cpl|ocx)", re.I)


def gnu_delay_descriptors(image):
    libraries = []
    for section in image.sections:
        address, _, raw_offset, raw_size = section
        for match in GNU_DESCRIPTOR.finditer(image.data, raw_offset,
                                             raw_offset + raw_size):
            if (match.start() - raw_offset) % 4:
                continue
            try:
                found = delay_descriptor_imports(
                    image, address + match.start() - raw_offset,
                    address + match.end() - raw_offset)
            except TablesOverlap:
                raise
            except NotPe:
                continue
            if found and LIBRARY_NAME.fullmatch(found[0][0]) and found[0][1]:
                libraries += found
    return libraries


def delay_imports(image):
    """(library, [functions]) of the delay-import directory, or of GNU's
    descriptors when the directory is empty."""
    rva, size = image.directory(DELAY_IMPORT_DIRECTORY)
    image.start_reading()
    if rva and size:
        return delay_descriptor_imports(image, rva)
    if image.linker_major == GNU_LINKER_MAJOR:
        return gnu_delay_descriptors(image)
    return []


def imports(image):
    return load_time_imports(image) + delay_imports(image)


def exports(image):
    """({name: forwarder}, {ordinal: forwarder}) of the export directory.
    The forwarder is None for an entry the image holds itself, or the
    "library.function" (or "library.#ordinal") the loader goes on to: an
    address inside the export directory is the RVA of that text."""
    rva, size = image.directory(EXPORT_DIRECTORY)
    names, ordinals = {}, {}
    image.start_reading()
    if rva == 0 or size == 0:
        return names, ordinals
    (base, function_count, name_count, functions, name_table,
     name_ordinals) = image.unpack_at("<6I", rva + 16, "the export table")
    at = functions
    for index in range(function_count):
        address, = image.unpack_at("<I", at, "the exported addresses")
        if address:
            ordinals[base + index] = (
                image.text(address, "a forwarded export")
                if rva <= address < rva + size else None)
        at += 4
    for index in range(name_count):
        name, = image.unpack_at("<I", name_table + 4 * index, "the exported names")
        ordinal, = image.unpack_at("<H", name_ordinals + 2 * index,
                                   "the exported names' ordinals")
        if base + ordinal in ordinals:
            names[image.text(name, "an exported name")] = ordinals[base + ordinal]
    return names, ordinals


# Resources.

def resource_entries(image, table_rva, base_rva):
    """(id or None for a named entry, RVA of the entry's target, whether
    the target is a subdirectory) of one resource directory table."""
    named, numbered = image.unpack_at("<HH", table_rva + 12, "a resource table")
    at = table_rva + 16
    for _ in range(named + numbered):
        name, target = image.unpack_at("<II", at, "a resource table")
        yield (None if name & 0x80000000 else name,
               base_rva + (target & 0x7FFFFFFF), bool(target & 0x80000000))
        at += 8


def version_resource(image):
    """The bytes of the first RT_VERSION resource, or None. Each table is
    read once: one reached twice (a loop, or entries sharing a table) is
    refused."""
    base, size = image.directory(RESOURCE_DIRECTORY)
    if base == 0 or size == 0:
        return None
    visited = set()

    def find(table, level):
        if table in visited:
            raise NotPe("the resource table at %#x is reached twice" % table)
        visited.add(table)
        for entry_id, target, is_table in resource_entries(image, table, base):
            if level == 0 and entry_id != RT_VERSION:
                continue
            if is_table != (level < RESOURCE_LEVELS - 1):
                continue
            if is_table:
                found = find(target, level + 1)
                if found is not None:
                    return found
                continue
            data_rva, data_size = image.unpack_at(
                "<II", target, "a resource data entry")
            return image.read(data_rva, data_size, "the version resource")
        return None

    return find(base, 0)


class VersionNode:
    """One node of a version block: a length, a value length, a type, a
    UTF-16 key, its value and its children, each aligned to four bytes,
    within the bytes of its parent."""

    def __init__(self, block, start, end):
        if start + 6 > end:
            raise NotPe("the version block is cut short")
        length, self.value_length, self.kind = struct.unpack_from(
            "<HHH", block, start)
        if length < 6 or start + length > end:
            raise NotPe("the version block runs past its end")
        self.block, self.end = block, start + length
        key_end = start + 6
        while True:
            if key_end + 2 > self.end:
                raise NotPe("a version block key has no end")
            if block[key_end:key_end + 2] == b"\0\0":
                break
            key_end += 2
        self.key = block[start + 6:key_end].decode("utf-16-le", "replace")
        self.value = key_end + 2
        self.value += -self.value % 4

    def value_bytes(self, size):
        if self.value + size > self.end:
            raise NotPe("the value of %s runs past its end" % self.key)
        return self.block[self.value:self.value + size]

    def children(self, value_size):
        at = self.value + value_size
        at += -at % 4
        while at < self.end:
            child = VersionNode(self.block, at, self.end)
            yield child
            at = child.end + (-child.end % 4)


def file_version(image):
    """("a.b.c.d", language) from the fixed part of the version block and
    the first translation of its VarFileInfo (neutral when it lists none),
    or None when the file has no version block."""
    block = version_resource(image)
    if block is None:
        return None
    root = VersionNode(block, 0, len(block))
    if root.key != "VS_VERSION_INFO":
        raise NotPe("the version resource is not a VS_VERSION_INFO block")
    if root.value_length < 16:
        raise NotPe("the version block has no fixed file information")
    signature, _, high, low = struct.unpack("<4I", root.value_bytes(16))
    if signature != FIXED_SIGNATURE:
        raise NotPe("the version block's fixed file information has a wrong signature")
    language = NEUTRAL_LANGUAGE
    for child in root.children(root.value_length):
        if child.key != "VarFileInfo":
            continue
        for variable in child.children(child.value_length):
            if variable.key == "Translation" and variable.value_length >= 4:
                language, = struct.unpack("<H", variable.value_bytes(2))
                break
        break
    return ("%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF),
            language)


def main(argv):
    if any(argument in ("-h", "--help") for argument in argv):
        print(USAGE)
        return 0
    commands = ("version", "delay-imports", "imports", "exports")
    if len(argv) != 2 or argv[0] not in commands:
        print(USAGE, file=sys.stderr)
        return 2
    command, path = argv
    try:
        image = read_image(path)
        if command == "version":
            version = file_version(image)
            if version:
                print("%s\t%d" % version)
        elif command == "delay-imports":
            for library, _ in delay_imports(image):
                print(library)
        elif command == "imports":
            for library, functions in imports(image):
                for function in functions:
                    print("%s\t%s" % (library, function))
        else:
            names, ordinals = exports(image)
            entries = sorted(names.items()) + [
                ("#%d" % ordinal, forwarder)
                for ordinal, forwarder in sorted(ordinals.items())]
            for entry, forwarder in entries:
                print(entry if forwarder is None else "%s\t%s" % (entry, forwarder))
    except (OSError, NotPe) as error:
        print("pe_file.py: %s: %s" % (path, getattr(error, "strerror", None) or error),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
