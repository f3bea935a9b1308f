#!/usr/bin/env bash
# Reads a crash or hang dump of tillvo.exe on this machine: the exception,
# the faulting module and offset, the crashing thread's stack with function,
# file and line in the project's own programs and libraries, and one line
# per thread. Needs Python 3 and MinGW's addr2line (tools/setup.sh).
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
source "$tools/arguments.sh"
usage="usage: tools/read_dump.sh DUMP [SYMBOLS]"
help="SYMBOLS: the unstripped programs and libraries of the build that made
the dump: the release's tillvo-<version>-symbols.zip, or a folder (the
default: the build's own, build/symbols, or TILLVO_BUILD_DIR/symbols).
Symbols of another build are refused, one line each, and their modules
shown as module+offset. Exit code 1 for a file that is no readable
minidump."
check_arguments 1 2 "$@"
[ -f "$1" ] || usage_error "no dump $1"
symbols=${2:-${TILLVO_BUILD_DIR:-$tools/../build}/symbols}
[ -d "$symbols" ] || [ -f "$symbols" ] || usage_error "no symbols $symbols"
exec python3 "$tools/dump/read_dump.py" "$1" "$symbols"
