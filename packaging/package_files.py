#!/usr/bin/env python3
"""The file names of a Windows Installer package, for make_package.sh.

  package_files.py check FOLDER      names each file or folder under FOLDER
                                     whose name cannot go into the package,
                                     one a line with the reason (exit code 1)
  package_files.py compare PACKAGE FOLDER
                                     compares the paths the package's File,
                                     Component and Directory tables install
                                     under INSTALLDIR with the files under
                                     FOLDER; each difference one line (exit
                                     code 1)

The package keeps its strings in Windows-1252, and wixl writes its source
into XML without escaping it and then expands "$(...)" in it: a name
outside Windows-1252 comes out empty, one with "&" or "<" stops wixl, one
with "$(var.X)" names another file, and a name Windows does not allow
cannot be installed. Such names are refused before anything is built; the comparison
then shows that the package installs the folder's names as they are.
"""
import os
import subprocess
import sys

USAGE = ("usage: package_files.py check FOLDER\n"
         "       package_files.py compare PACKAGE FOLDER")
WINDOWS_FORBIDDEN = set('<>:"/\\|?*')
XML_BREAKING = set("&")


def problem_of(name):
    """Why a file or folder name cannot go into the package, or None."""
    try:
        name.encode("cp1252")
    except UnicodeEncodeError:
        return "outside Windows-1252, the package's code page"
    if any(ord(character) < 0x20 for character in name):
        return "a control character, which Windows does not allow"
    forbidden = sorted(WINDOWS_FORBIDDEN & set(name))
    if forbidden:
        return "%s, which Windows does not allow" % " ".join(forbidden)
    if name[-1] in ". ":
        return "a dot or space at its end, which Windows drops"
    breaking = sorted(XML_BREAKING & set(name))
    if breaking:
        return "%s, which wixl does not escape" % " ".join(breaking)
    if "$(" in name:
        return "$(, which wixl replaces as a variable"
    return None


def check(folder):
    problems = []
    for directory, folders, files in os.walk(folder):
        folders.sort()
        for name in folders + sorted(files):
            path = os.path.relpath(os.path.join(directory, name), folder)
            problem = problem_of(name)
            if problem:
                problems.append("%s: %s" % (path, problem))
    return problems


def table(package, name):
    """The rows of a package's table as lists of fields."""
    text = subprocess.run(["msiinfo", "export", package, name], check=True,
                          capture_output=True).stdout.decode("utf-8", "replace")
    return [line.split("\t") for line in text.replace("\r", "").split("\n")[3:]
            if line]


def long_name(field):
    """The long name of a "short|long" name; a "target:source" folder's
    target."""
    return field.split(":")[0].split("|")[-1]


def installed_paths(package):
    directories = {row[0]: (row[1], long_name(row[2]))
                   for row in table(package, "Directory")}
    component_directory = {row[0]: row[2] for row in table(package, "Component")}

    def path_of(directory):
        parts = []
        while directory != "INSTALLDIR":
            if directory not in directories or len(parts) > len(directories):
                return None
            parent, name = directories[directory]
            if name != ".":
                parts.append(name)
            directory = parent
        return parts[::-1]

    paths = set()
    for row in table(package, "File"):
        folder = path_of(component_directory.get(row[1], ""))
        if folder is None:
            folder = ["<outside INSTALLDIR>"]
        paths.add("/".join(folder + [long_name(row[2])]))
    return paths


def compare(package, folder):
    on_disk = {os.path.relpath(os.path.join(directory, name), folder)
               for directory, _, files in os.walk(folder) for name in files}
    in_package = installed_paths(package)
    return (["%s: in the folder, not in the package" % path
             for path in sorted(on_disk - in_package)] +
            ["%s: in the package, not in the folder" % path
             for path in sorted(in_package - on_disk)])


def main(argv):
    # A name that is not UTF-8 is shown with its bytes escaped.
    sys.stdout.reconfigure(errors="backslashreplace")
    if any(argument in ("-h", "--help") for argument in argv):
        print(USAGE)
        print(__doc__.split("\n\n", 2)[2].strip())
        return 0
    if argv[:1] == ["check"] and len(argv) == 2:
        problems = check(argv[1])
    elif argv[:1] == ["compare"] and len(argv) == 3:
        try:
            problems = compare(argv[1], argv[2])
        except (OSError, subprocess.CalledProcessError) as error:
            problems = ["cannot read %s: %s" % (argv[1], error)]
    else:
        print(USAGE, file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
