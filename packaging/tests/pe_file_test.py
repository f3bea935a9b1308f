#!/usr/bin/env python3
"""pe_file.py on images written here byte by byte: a version block read by
walking its children (a FileDescription that mentions "Translation" is not
the translation), and hostile files, each refused with one clear line
within a time-out or read as far as it holds: resource tables that loop
back to the root, blocks and tables that run past the file, a file cut
inside its version block, an export table that declares more entries than
the file holds, import and export entries that share or overlap until they
name more than the file holds.
"""
import os
import struct
import subprocess
import sys

PE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pe_file.py")
USAGE = "usage: pe_file_test.py WORK"
FILE_ALIGNMENT = 0x200
SECTION_RVA = 0x1000
# Each run ends well within this; a reader that walks a loop of tables
# again and again would take hours.
RUN_TIMEOUT_SECONDS = 20


def image(section, directories, machine=0x8664, magic=0x20B, linker_major=0):
    """A PE file with one section at SECTION_RVA holding `section`, and
    the given data directories {index: (rva, size)}."""
    optional_size = 240 if magic == 0x20B else 224
    dos = bytearray(0x40)
    dos[:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    coff = struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, optional_size, 0x2022)
    optional = bytearray(optional_size)
    struct.pack_into("<HB", optional, 0, magic, linker_major)
    struct.pack_into("<H", optional, 70, 0x0160)
    count_at = 108 if magic == 0x20B else 92
    struct.pack_into("<I", optional, count_at, 16)
    for index, (rva, size) in directories.items():
        struct.pack_into("<II", optional, count_at + 4 + 8 * index, rva, size)
    raw_size = len(section) + (-len(section) % FILE_ALIGNMENT)
    header = struct.pack("<8sIIII12xI", b".rsrc", len(section), SECTION_RVA,
                         raw_size, FILE_ALIGNMENT, 0x40000040)
    head = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + header
    return (head.ljust(FILE_ALIGNMENT, b"\0") +
            section.ljust(raw_size, b"\0"))


def version_node(key, value=b"", children=(), kind=0, value_length=None):
    """A node of a version block, its children aligned to four bytes."""
    body = key.encode("utf-16-le") + b"\0\0"
    body += b"\0" * (-(6 + len(body)) % 4) + value
    body += b"\0" * (-(6 + len(body)) % 4)
    for child in children:
        body += child + b"\0" * (-len(child) % 4)
    if value_length is None:
        value_length = len(value)
    return struct.pack("<HHH", 6 + len(body), value_length, kind) + body


def version_block(language=0x0407, description="Machine Translation"):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x00010002, 0x00030004,
                        0x00010002, 0x00030004, 0x3F, 0, 4, 2, 0, 0, 0)
    text = description.encode("utf-16-le") + b"\0\0"
    strings = version_node("StringFileInfo", children=[version_node(
        "%04x04b0" % language, kind=1, children=[version_node(
            "FileDescription", text, kind=1, value_length=len(text) // 2)])],
        kind=1)
    variables = version_node("VarFileInfo", kind=1, children=[version_node(
        "Translation", struct.pack("<HH", language, 1200))])
    return version_node("VS_VERSION_INFO", fixed, [strings, variables])


def resource_table(entries):
    """A resource directory table: (id, offset, is_table) entries, all
    numbered."""
    table = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(entries))
    for entry_id, offset, is_table in entries:
        table += struct.pack("<II", entry_id, offset | (0x80000000 if is_table else 0))
    return table


def with_version(block, block_size=None):
    """A resource section holding one RT_VERSION resource."""
    root = resource_table([(16, 0x18, True)])            # at 0x00
    names = resource_table([(1, 0x30, True)])            # at 0x18
    languages = resource_table([(0x409, 0x48, False)])   # at 0x30
    data_entry = struct.pack("<IIII", SECTION_RVA + 0x58,
                             len(block) if block_size is None else block_size, 0, 0)
    section = root + names + languages + data_entry + block
    return image(section, {2: (SECTION_RVA, len(section))})


def looping_tables(count):
    """A root table whose `count` version entries each lead back to it."""
    section = resource_table([(16, 0, True)] * count)
    return image(section, {2: (SECTION_RVA, len(section))})


def exports_declaring(function_count):
    """An export table that declares `function_count` addresses and holds
    one."""
    directory = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, 0, 1, function_count, 0,
                            SECTION_RVA + 40, 0, 0)
    section = directory + struct.pack("<I", 0x2000)
    return image(section, {0: (SECTION_RVA, len(directory))})


def exports_forwarding(count, name_length):
    """An export table of `count` functions, each forwarded to one long
    name."""
    forwarder = SECTION_RVA + 40 + 4 * count
    section = (struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, 0, 1, count, 0,
                           SECTION_RVA + 40, 0, 0) +
               struct.pack("<I", forwarder) * count +
               b"a." + b"f" * name_length + b"\0")
    return image(section, {0: (SECTION_RVA, len(section))})


def shared_imports(descriptors, thunks, name_length, gnu_delay=False):
    """Import descriptors of a.dll that all share one name table, whose
    thunks all name one long function name (or, with no name, import
    ordinal 1); with `gnu_delay`, as GNU's delay-import descriptors in an
    image GNU's linker made, found by their shape."""
    layout = "<8I" if gnu_delay else "<5I"
    library = SECTION_RVA + struct.calcsize(layout) * (descriptors + 1)
    table = library + 8
    name = table + 8 * (thunks + 1)
    if gnu_delay:
        descriptor = struct.pack(layout, 1, library, table, table, table, 0, 0, 0)
    else:
        descriptor = struct.pack(layout, table, 0, 0, library, table)
    thunk = struct.pack("<Q", name if name_length else 1 << 63 | 1)
    section = (descriptor * descriptors + bytes(struct.calcsize(layout)) +
               b"a.dll\0\0\0" + thunk * thunks + bytes(8) +
               b"\0\0" + b"f" * name_length + b"\0")
    if gnu_delay:
        return image(section, {}, linker_major=2)
    return image(section, {1: (SECTION_RVA, len(descriptor) * descriptors)})


good = with_version(version_block())
cut = good[:FILE_ALIGNMENT + 0x58 + 40]
# Each row: name, command, file bytes, exit code, expected output (standard
# output for 0, the text of the one error line otherwise).
CASES = [
    ("german", "version", good, 0, "1.2.3.4\t1031\n"),
    ("neutral", "version", with_version(version_block(language=0)), 0, "1.2.3.4\t0\n"),
    ("no resources", "version", image(b"\0" * 16, {}), 0, ""),
    ("32-bit", "version", image(b"\0" * 16, {}, machine=0x14C, magic=0x10B), 0, ""),
    ("root loop", "version", looping_tables(400), 1,
     "the resource table at 0x1000 is reached twice"),
    ("large root loop", "version", looping_tables(8000), 1,
     "the resource table at 0x1000 is reached twice"),
    ("cut in the block", "version", cut, 1,
     "the version resource at 0x1058 runs past the end of its section"),
    ("block longer than its resource", "version",
     with_version(version_block(), block_size=40), 1,
     "the version block runs past its end"),
    ("child longer than its parent", "version",
     with_version(version_node("VS_VERSION_INFO", version_block()[40:92],
                               [b"\xff\x00" + b"\0" * 10])), 1,
     "the version block runs past its end"),
    ("data entry outside the sections", "version",
     image(resource_table([(16, 0x18, True)]) + resource_table([(1, 0x30, True)]) +
           resource_table([(0x409, 0x48, False)]) +
           struct.pack("<IIII", 0x90000, 100, 0, 0), {2: (SECTION_RVA, 0x58)}), 1,
     "the version resource at 0x90000 is in no section's data"),
    ("no fixed information", "version",
     with_version(version_node("VS_VERSION_INFO")), 1,
     "the version block has no fixed file information"),
    ("no PE header", "version", good[:0x42], 1, "no PE signature"),
    ("COFF header cut", "version", good[:0x50], 1,
     "the COFF header runs past the end of the file"),
    ("optional header cut", "version", good[:0x40 + 4 + 20 + 60], 1,
     "the optional header runs past the end of the file"),
    ("not a program", "version", b"just text\n" * 10, 1,
     "not a Windows program or library (no DOS header)"),
    ("export count past the file", "exports", exports_declaring(0xFFFFFFFF), 1,
     "the exported addresses at 0x102c is in no section's data"),
    ("export count held", "exports", exports_declaring(1), 0, "#1\n"),
    ("import thunks naming one long name", "imports", shared_imports(1, 64, 1000), 1,
     "the imports of a.dll at 0x123a: the tables name more than the file holds"
     " (they share or overlap their entries)"),
    ("import descriptors sharing one table", "imports", shared_imports(100, 64, 0), 1,
     "the imports of a.dll at 0x19c4: the tables name more than the file holds"
     " (they share or overlap their entries)"),
    ("GNU delay descriptors sharing one table", "delay-imports",
     shared_imports(50, 16, 200, gnu_delay=True), 1,
     "the delay imports of a.dll at 0x16f2: the tables name more than the file"
     " holds (they share or overlap their entries)"),
    ("exports forwarded to one long name", "exports", exports_forwarding(64, 1000), 1,
     "a forwarded export at 0x1128: the tables name more than the file holds"
     " (they share or overlap their entries)"),
    ("one import", "imports", shared_imports(1, 1, 4), 0, "a.dll\tffff\n"),
]


def main(argv):
    if argv and argv[0] in ("-h", "--help"):
        print(USAGE)
        print(__doc__.strip())
        return 0
    if len(argv) != 1 or argv[0].startswith("-"):
        print(USAGE, file=sys.stderr)
        return 2
    work = argv[0]
    os.makedirs(work, exist_ok=True)
    failures = 0
    for name, command, data, code, expected in CASES:
        path = os.path.join(work, name.replace(" ", "_") + ".dll")
        with open(path, "wb") as stream:
            stream.write(data)
        try:
            run = subprocess.run([sys.executable, PE_FILE, command, path],
                                 capture_output=True, text=True,
                                 timeout=RUN_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            print("FAIL: %s: no end within %d s" % (name, RUN_TIMEOUT_SECONDS))
            failures += 1
            continue
        wanted_error = "pe_file.py: %s: %s\n" % (path, expected) if code else ""
        got = (run.returncode, run.stdout, run.stderr)
        wanted = (code, "" if code else expected, wanted_error)
        if got != wanted:
            print("FAIL: %s: exit code %d, output %r, errors %r; expected %r"
                  % ((name,) + got + (wanted,)))
            failures += 1
    print("%d cases, %d failed" % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
