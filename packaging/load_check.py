#!/usr/bin/env python3
"""Completes and checks a shippable folder as Windows' loader would load it
on a till, which has nothing but the folder and Windows.

  load_check.py FOLDER [--own NAME]... [--given FILE]... [--runtime-dir DIR]

FOLDER holds the programs and libraries named by --own (the project's own
files, built into it or copied there) and --given (the given engine,
plugins and their like, each given as the file it was copied from). What
they import is taken into FOLDER, transitively: a library of the MSVC
runtime from --runtime-dir (only the runtime's own files, see
MSVC_RUNTIME), and any other library from the folder a given file came
from (a plugin's companion library). Then every program and library in it
must be an x64 image (PE32+, machine 0x8664), and every function it
imports, load-time or delay-loaded, must be exported, by name or ordinal,
by the file it names in the folder, or come from a library of Windows on
the list below. The names of the files taken in are printed, one a line;
each problem is one line on standard error and makes the exit code 1. A
given file, or one taken in, without ASLR, high-entropy ASLR or NX gets one
warning line; the project's own files are checked by its tests.

An export forwarded to another library is followed there, as the loader
follows it. Libraries a program loads by name at run time (LoadLibrary)
are in no table, so nothing here sees them.
"""
import filecmp
import os
import re
import shutil
import sys

import pe_file

USAGE = ("usage: load_check.py FOLDER [--own NAME]... [--given FILE]... "
         "[--runtime-dir DIR]")

# Windows' own libraries, present on every supported Windows 10 and 11, in
# lower case; api-ms-win-* and ext-ms-win-* (API sets, the universal C
# runtime's api-ms-win-crt-* among them) are matched by prefix. Broad enough
# for what the plugins of a shop use: devices (hid, setupapi, cfgmgr32),
# printers (winspool), Bluetooth, networks, sensors, media, credentials.
# Their exports are not on these machines and are not checked.
SYSTEM_LIBRARIES = frozenset("""
  advapi32.dll authz.dll bcrypt.dll bcryptprimitives.dll bluetoothapis.dll
  bthprops.cpl cabinet.dll cfgmgr32.dll combase.dll comctl32.dll
  comdlg32.dll credui.dll crypt32.dll cryptbase.dll cryptui.dll d2d1.dll
  d3d10.dll d3d10_1.dll d3d11.dll d3d12.dll d3d9.dll d3dcompiler_47.dll
  dbghelp.dll dcomp.dll devobj.dll dhcpcsvc.dll dinput8.dll dnsapi.dll
  dsound.dll dwmapi.dll dwrite.dll dxgi.dll dxva2.dll evr.dll fwpuclnt.dll
  gdi32.dll gdiplus.dll hid.dll httpapi.dll imagehlp.dll imm32.dll
  iphlpapi.dll kernel32.dll kernelbase.dll ksuser.dll mf.dll mfplat.dll
  mfreadwrite.dll mmdevapi.dll mpr.dll msacm32.dll mscms.dll msctf.dll
  msi.dll msimg32.dll msvcrt.dll mswsock.dll ncrypt.dll netapi32.dll
  newdev.dll normaliz.dll ntdll.dll ole32.dll oleacc.dll oleaut32.dll
  opengl32.dll pdh.dll powrprof.dll propsys.dll psapi.dll rasapi32.dll
  rpcrt4.dll rstrtmgr.dll sechost.dll secur32.dll sensapi.dll setupapi.dll
  shcore.dll shell32.dll shlwapi.dll sspicli.dll tdh.dll ucrtbase.dll
  urlmon.dll user32.dll userenv.dll usp10.dll uxtheme.dll version.dll
  webauthn.dll websocket.dll windowscodecs.dll winhttp.dll wininet.dll
  winmm.dll winscard.dll winspool.drv wintrust.dll winusb.dll wlanapi.dll
  wldap32.dll wmvcore.dll ws2_32.dll wsock32.dll wtsapi32.dll xinput1_4.dll
  """.split())
SYSTEM_LIBRARY_PREFIXES = ("api-ms-win-", "ext-ms-win-")
# How many forwarders one import may pass through before it counts as a
# loop.
MAX_FORWARDS = 16

# The file names of the MSVC runtime (the Visual C++ redistributable's CRT,
# OpenMP and MFC folders), in lower case: the only files the runtime folder
# gives. Anything else in that folder, a copy of a Windows library say, is
# never shipped.
MSVC_RUNTIME = re.compile(
    r"(vcruntime140(_1|_threads)?|msvcp140(_[a-z0-9_]+)?|concrt140"
    r"|vccorlib140|vcomp140|mfcm?140[a-z]*)\.dll")


def is_system_library(lower):
    return lower in SYSTEM_LIBRARIES or lower.startswith(SYSTEM_LIBRARY_PREFIXES)


def files_by_lower_name(folder):
    if not folder or not os.path.isdir(folder):
        return {}
    return {name.lower(): os.path.join(folder, name)
            for name in os.listdir(folder)
            if os.path.isfile(os.path.join(folder, name))}


class Folder:
    """The shippable folder as it is completed: its images by lower-case
    name, and for each given or taken-in file the folder it came from."""

    def __init__(self, path, runtime_dir):
        self.path = path
        self.runtime = {lower: path for lower, path in
                        files_by_lower_name(runtime_dir).items()
                        if MSVC_RUNTIME.fullmatch(lower)}
        self.names = {}    # lower-case name -> name in the folder
        self.origin = {}   # lower-case name -> folder it came from
        self.images = {}   # lower-case name -> pe_file.Image
        self.exports = {}  # lower-case name -> pe_file.exports() or None
        self.taken_in = []
        self.missing_runtime = []
        self.unknown = []
        self.problems = []
        self.warnings = []

    def add(self, name, origin):
        lower = name.lower()
        self.names[lower] = name
        self.origin[lower] = origin
        try:
            self.images[lower] = pe_file.read_image(os.path.join(self.path, name))
        except (OSError, pe_file.NotPe) as error:
            self.problems.append("%s: %s" % (name, getattr(error, "strerror", None) or error))

    def take_in(self, source, origin):
        name = os.path.basename(source)
        target = os.path.join(self.path, name)
        # An unchanged copy is left alone, as the rest of the folder is.
        if not os.path.isfile(target) or not filecmp.cmp(source, target, shallow=False):
            shutil.copyfile(source, target)
        self.taken_in.append(name)
        self.add(name, origin)

    def complete(self):
        """Takes in what the images import, as long as something new
        comes in."""
        done = set()
        while set(self.images) - done:
            lower = sorted(set(self.images) - done)[0]
            done.add(lower)
            for library, _ in imports_of(self, lower):
                self.resolve(library, lower)

    def resolve(self, library, importer):
        wanted = library.lower()
        if wanted in self.names or is_system_library(wanted):
            return
        companions = files_by_lower_name(self.origin[importer])
        if wanted in self.runtime:
            self.take_in(self.runtime[wanted], None)
        elif wanted in companions and not MSVC_RUNTIME.fullmatch(wanted):
            self.take_in(companions[wanted], self.origin[importer])
        elif MSVC_RUNTIME.fullmatch(wanted):
            self.missing_runtime.append(
                "%s (imported by %s)" % (library, self.names[importer]))
        else:
            self.unknown.append(
                "%s (imported by %s)" % (library, self.names[importer]))

    def check(self, own):
        for lower, image in sorted(self.images.items()):
            name = self.names[lower]
            if not image.is_x64:
                self.problems.append("%s is not an x64 image (%s): Windows "
                                     "refuses to load it into tillvo.exe"
                                     % (name, image.describe_machine()))
                continue
            missing = image.missing_hardening()
            if missing and lower not in own:
                self.warnings.append("warning: %s: given file without %s"
                                     % (name, ", ".join(missing)))
            for library, functions in imports_of(self, lower):
                for function in functions:
                    problem = self.unresolved(library, function)
                    if problem:
                        self.problems.append("%s imports %s from %s, %s"
                                             % (name, function, library, problem))

    def exports_of(self, lower):
        """The exports of a shipped x64 image, read once; None for a file
        that is not one (reported on its own)."""
        if lower not in self.exports:
            image = self.images.get(lower)
            try:
                self.exports[lower] = (pe_file.exports(image)
                                       if image and image.is_x64 else None)
            except pe_file.NotPe as error:
                self.problems.append("%s: %s" % (self.names[lower], error))
                self.exports[lower] = None
        return self.exports[lower]

    def unresolved(self, library, function, hops=0):
        """Why the loader would not find `function` ("name" or "#ordinal")
        in `library`, or None; a forwarded export is followed as the loader
        follows it. A library nothing provides is reported on its own."""
        lower = library.lower()
        if is_system_library(lower):
            return None
        if lower not in self.images:
            return None if hops == 0 else "%s is not shipped" % library
        exports = self.exports_of(lower)
        if exports is None:
            return None
        names, ordinals = exports
        if function.startswith("#"):
            # A forwarder's text may name an ordinal that is no number.
            ordinal = int(function[1:]) if function[1:].isdigit() else None
            found, forwarder = ordinal in ordinals, ordinals.get(ordinal)
        else:
            found, forwarder = function in names, names.get(function)
        if not found:
            return ("which does not export it" if hops == 0
                    else "%s does not export %s" % (library, function))
        if forwarder is None:
            return None
        if hops == MAX_FORWARDS:
            return "its forwarders run in a loop (%s)" % forwarder
        target, _, target_function = forwarder.rpartition(".")
        if "." not in target:
            target += ".dll"
        problem = self.unresolved(target, target_function, hops + 1)
        if problem is None or hops > 0:
            return problem
        return "which forwards it to %s: %s" % (forwarder, problem)

    def report(self):
        lines = list(self.problems)
        if self.missing_runtime:
            lines.append("These libraries of the MSVC runtime are imported but "
                         "not shipped:")
            lines += ["  " + entry for entry in self.missing_runtime]
            lines.append("Libraries built with MSVC's dynamic runtime import "
                         "them; give the folder that holds them (the Visual "
                         "C++ redistributable's x64 folder) with "
                         "-DTILLVO_MSVC_RUNTIME_DIR=<folder>.")
        if self.unknown:
            lines.append("These libraries are imported but neither shipped nor "
                         "on the list of Windows' own libraries in "
                         "packaging/load_check.py:")
            lines += ["  " + entry for entry in self.unknown]
            lines.append("A library of Windows present on every supported "
                         "Windows 10 and 11 belongs on that list; any other "
                         "library must be in the folder of the engine or "
                         "plugin that imports it.")
        return lines


def imports_of(folder, lower):
    try:
        return pe_file.imports(folder.images[lower])
    except pe_file.NotPe as error:
        folder.problems.append("%s: %s" % (folder.names[lower], error))
        return []


def parse(argv):
    """(folder, own names, given files, runtime folder), or None."""
    if not argv or argv[0].startswith("-"):
        return None
    folder, own, given, runtime_dir = argv[0], [], [], None
    options = argv[1:]
    while options:
        if len(options) < 2 or options[0] not in ("--own", "--given", "--runtime-dir"):
            return None
        option, value = options[:2]
        options = options[2:]
        if option == "--own":
            own.append(value)
        elif option == "--given":
            given.append(value)
        else:
            runtime_dir = value
    return folder, own, given, runtime_dir


def main(argv):
    if any(argument in ("-h", "--help") for argument in argv):
        print(USAGE)
        print(__doc__.split("\n\n", 2)[2])
        return 0
    arguments = parse(argv)
    if arguments is None:
        print(USAGE, file=sys.stderr)
        return 2
    path, own, given, runtime_dir = arguments
    folder = Folder(path, runtime_dir)
    for name in own:
        folder.add(name, None)
    for source in given:
        folder.add(os.path.basename(source), os.path.dirname(os.path.abspath(source)))
    folder.complete()
    folder.check({name.lower() for name in own})
    for name in folder.taken_in:
        print(name)
    for line in folder.warnings + folder.report():
        print(line, file=sys.stderr)
    return 1 if folder.problems or folder.missing_runtime or folder.unknown else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
