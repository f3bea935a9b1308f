#!/usr/bin/env python3
"""Reads the PE headers of every Windows program and library in a shippable
folder and fails unless each file the project builds itself is relocatable
at high addresses (ASLR and high-entropy ASLR, with the relocations that
make the flag work), marks its data not executable (NX) and carries the
stack protector, and each of its executables the flag that makes it
terminal-server aware. A given file (the engine, a plugin, a runtime
library: any file not named as the project's own) that lacks one of the
address and data flags is named on one warning line, and does not fail
the check: the project ships it as it was given.

Usage: hardening_test.py FOLDER OWN_FILE...

The protector is recognised by what the compiler leaves behind in the
file's COFF symbol table: protected code loads the guard value through the
compiler's reference `.refptr.__stack_chk_guard`, and the check it fails
lands in `__stack_chk_fail`. The protector's runtime alone (linked for the
checked copies of _FORTIFY_SOURCE, say) defines the guard, but never the
compiler's reference to it. Stripped files have no symbol table; they are
reported as such, since nothing in them tells.

The protector's runtime must be the project's own (stack_guard/), whose
seeding function is in the symbol table, and not the compiler's, whose
seeding opens a crypto provider in every image (a library load and unload
each under Wine): no own file imports the crypto provider's functions.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "packaging"))
import pe_file  # noqa: E402  (the project's PE reader, beside the package)

HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
TERMINAL_SERVER_AWARE = 0x8000
PROTECTOR_SYMBOLS = (".refptr.__stack_chk_guard", "__stack_chk_fail")
OWN_PROTECTOR_RUNTIME_SYMBOL = "SeedStackGuard"
CRYPTO_PROVIDER_FUNCTIONS = ("CryptAcquireContextA", "CryptAcquireContextW",
                             "CryptGenRandom", "CryptReleaseContext")


def read_pe(data):
    """The DLL characteristics, the size of the base relocation table, the
    names in the COFF symbol table and the imported function names of the
    PE image `data`."""
    image = pe_file.Image(data)
    if image.magic != pe_file.PE32_PLUS:
        raise pe_file.NotPe("not a 64-bit image (optional header magic %#x)"
                            % image.magic)
    _, relocation_size = image.directory(pe_file.BASE_RELOCATION_DIRECTORY)
    imported = {function for _, functions in pe_file.imports(image)
                for function in functions}
    return image.dll_characteristics, relocation_size, symbol_names(
        data, image.symbol_table, image.symbol_count), imported


def symbol_names(data, table, count):
    names = set()
    if table == 0 or count == 0:
        return names
    strings = table + 18 * count
    index = 0
    while index < count:
        entry = table + 18 * index
        raw = data[entry:entry + 8]
        if raw[:4] == b"\0\0\0\0":
            (offset,) = struct.unpack_from("<I", raw, 4)
            end = data.index(b"\0", strings + offset)
            name = data[strings + offset:end]
        else:
            name = raw.rstrip(b"\0")
        names.add(name.decode("latin-1"))
        index += 1 + data[entry + 17]  # auxiliary records follow
    return names


def problems_of(path, own, executable):
    with open(path, "rb") as stream:
        data = stream.read()
    try:
        characteristics, relocation_size, symbols, imported = read_pe(data)
    except (pe_file.NotPe, struct.error, ValueError) as error:
        return ["not a readable PE image: %s" % error]
    problems = []
    for flag, name in ((DYNAMIC_BASE, "DYNAMIC_BASE (ASLR)"),
                       (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"),
                       (NX_COMPAT, "NX_COMPAT")):
        if not characteristics & flag:
            problems.append("%s missing" % name)
    if characteristics & DYNAMIC_BASE and relocation_size == 0:
        problems.append("DYNAMIC_BASE set but no base relocations")
    if own:
        if not symbols:
            problems.append("no symbol table: cannot tell whether it was "
                            "built with the stack protector (stripped?)")
        else:
            missing = [s for s in PROTECTOR_SYMBOLS if s not in symbols]
            if missing:
                problems.append("built without the stack protector (no %s)"
                                % ", ".join(missing))
            elif OWN_PROTECTOR_RUNTIME_SYMBOL not in symbols:
                problems.append("the stack protector's runtime is not the "
                                "project's (no %s)"
                                % OWN_PROTECTOR_RUNTIME_SYMBOL)
        crypto = [f for f in CRYPTO_PROVIDER_FUNCTIONS if f in imported]
        if crypto:
            problems.append("imports the crypto provider (%s): the compiler's "
                            "stack protector runtime?" % ", ".join(crypto))
        if executable and not characteristics & TERMINAL_SERVER_AWARE:
            problems.append("TERMINAL_SERVER_AWARE missing")
    return problems


USAGE = "usage: hardening_test.py FOLDER OWN_FILE..."


def main(argv):
    if any(argument in ("-h", "--help") for argument in argv):
        print(USAGE)
        return 0
    if len(argv) < 2:
        print("hardening_test.py: missing arguments", file=sys.stderr)
        print(USAGE, file=sys.stderr)
        return 2
    folder, own_files = argv[0], set(argv[1:])
    if not os.path.isdir(folder):
        print("FAIL: no folder %s" % folder)
        return 1
    checked, failures = set(), 0
    for directory, _, files in sorted(os.walk(folder)):
        for name in sorted(files):
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, folder)
            with open(path, "rb") as stream:
                is_image = stream.read(2) == b"MZ"
            if not is_image and not name.lower().endswith((".exe", ".dll")):
                continue
            checked.add(relative)
            own = relative in own_files
            problems = problems_of(path, own, name.lower().endswith(".exe"))
            if problems and not own:
                print("WARNING: %s: given file: %s"
                      % (relative, "; ".join(problems)))
                continue
            for problem in problems:
                print("FAIL: %s: %s" % (relative, problem))
            failures += len(problems)
            if not problems:
                print("ok: %s" % relative)
    for absent in sorted(own_files - checked):
        print("FAIL: %s: not in the folder" % absent)
        failures += 1
    print("%d files checked, %d problems" % (len(checked), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
