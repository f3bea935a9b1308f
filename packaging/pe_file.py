#!/usr/bin/env python3
"""Reads what the build and the package need from a Windows program or
library (PE32 or PE32+), without any tool of the platform:

  pe_file.py version FILE        the file version and language of its
                                 version resource, as Windows Installer's
                                 File table writes them ("a.b.c.d<TAB>lang");
                                 nothing for a file without one
  pe_file.py delay-imports FILE  the libraries it loads on first use (its
                                 delay-import table), one a line

Only the image's own tables are read, through its section table: bytes that
merely look like a version block or a library name elsewhere in the file
(another program embedded in its data, say) are never taken for them.
A file that is not a PE image, or whose tables point outside it, is an
error (exit code 1).
"""
import struct
import sys

RESOURCE_DIRECTORY = 2
DELAY_IMPORT_DIRECTORY = 13
RT_VERSION = 16
VERSION_KEY = "VS_VERSION_INFO\0".encode("utf-16-le")
TRANSLATION_KEY = "Translation\0".encode("utf-16-le")
FIXED_SIGNATURE = 0xFEEF04BD
NEUTRAL_LANGUAGE = 0


class NotPe(Exception):
    pass


class Image:
    """A PE file's bytes with its section table, to read what a relative
    virtual address (RVA) of the image points to."""

    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise NotPe("no DOS header")
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise NotPe("no PE signature")
        coff = pe_offset + 4
        section_count, = struct.unpack_from("<H", data, coff + 2)
        optional_size, = struct.unpack_from("<H", data, coff + 16)
        optional = coff + 20
        magic, = struct.unpack_from("<H", data, optional)
        directories = {0x10B: optional + 96, 0x20B: optional + 112}.get(magic)
        if directories is None:
            raise NotPe("unknown optional header magic %#x" % magic)
        directory_count, = struct.unpack_from("<I", data, directories - 4)
        self.directories = [
            struct.unpack_from("<II", data, directories + 8 * index)
            for index in range(min(directory_count, 16))]
        self.sections = []
        table = optional + optional_size
        for index in range(section_count):
            (virtual_size, address, raw_size,
             raw_offset) = struct.unpack_from("<IIII", data, table + 40 * index + 8)
            self.sections.append(
                (address, virtual_size or raw_size, raw_offset, raw_size))

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) when absent."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        """The file offset of an RVA held in a section's file data."""
        for address, size, raw_offset, raw_size in self.sections:
            if address <= rva < address + min(size, raw_size):
                return raw_offset + rva - address
        raise NotPe("address %#x is in no section's data" % rva)

    def dword(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def text(self, rva):
        start = self.offset(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise NotPe("unterminated name at %#x" % rva)
        return self.data[start:end].decode("ascii", "replace")


def delay_imports(image):
    """The names of the libraries in the delay-import table: 32-byte
    descriptors, the second field of each the RVA of the name, up to one
    that is all zero."""
    rva, size = image.directory(DELAY_IMPORT_DIRECTORY)
    names = []
    if rva == 0 or size == 0:
        return names
    at = rva
    while True:
        descriptor = struct.unpack_from("<8I", image.data, image.offset(at))
        if not any(descriptor):
            return names
        names.append(image.text(descriptor[1]))
        at += 32


def resource_entries(image, table_rva, base_rva):
    """(id or None for a named entry, RVA of the entry's target, whether
    the target is a subdirectory) of one resource directory table."""
    named, numbered = struct.unpack_from(
        "<HH", image.data, image.offset(table_rva + 12))
    for index in range(named + numbered):
        name, target = struct.unpack_from(
            "<II", image.data, image.offset(table_rva + 16 + 8 * index))
        yield (None if name & 0x80000000 else name,
               base_rva + (target & 0x7FFFFFFF), bool(target & 0x80000000))


def version_resource(image):
    """The bytes of the first RT_VERSION resource, or None."""
    base, size = image.directory(RESOURCE_DIRECTORY)
    if base == 0 or size == 0:
        return None
    for type_id, names, is_table in resource_entries(image, base, base):
        if type_id != RT_VERSION or not is_table:
            continue
        for _, languages, is_table in resource_entries(image, names, base):
            if not is_table:
                continue
            for _, entry, is_table in resource_entries(image, languages, base):
                if is_table:
                    continue
                data_rva, data_size = struct.unpack_from(
                    "<II", image.data, image.offset(entry))
                start = image.offset(data_rva)
                return image.data[start:start + data_size]
    return None


def file_version(image):
    """("a.b.c.d", language) from the fixed part of the version block and
    its first translation (neutral when it lists none), or None."""
    block = version_resource(image)
    if block is None or not block[6:].startswith(VERSION_KEY):
        return None
    fixed = 6 + len(VERSION_KEY)
    fixed += -fixed % 4
    if fixed + 16 > len(block):
        return None
    signature, _, high, low = struct.unpack_from("<4I", block, fixed)
    if signature != FIXED_SIGNATURE:
        return None
    language = NEUTRAL_LANGUAGE
    at = block.find(TRANSLATION_KEY)
    if at >= 0:
        value = at + len(TRANSLATION_KEY)
        value += -value % 4
        if value + 2 <= len(block):
            language, = struct.unpack_from("<H", block, value)
    return ("%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF),
            language)


def main():
    commands = ("version", "delay-imports")
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        print("usage: pe_file.py version|delay-imports FILE", file=sys.stderr)
        return 2
    command, path = sys.argv[1:]
    try:
        with open(path, "rb") as f:
            image = Image(f.read())
        if command == "version":
            version = file_version(image)
            if version:
                print("%s\t%d" % version)
        else:
            for name in delay_imports(image):
                print(name)
    except (OSError, NotPe, struct.error) as error:
        print("pe_file.py: %s: %s" % (path, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
