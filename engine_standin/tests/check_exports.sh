#!/usr/bin/env bash
# Checks that the stand-in engine library exports every function that the
# engine interface header declares.
set -euo pipefail
source "$(dirname "$0")/../../tools/arguments.sh"
usage="usage: check_exports.sh HEADER LIBRARY OBJDUMP"
check_arguments 3 3 "$@"
header=$1
library=$2
objdump=$3
[ -f "$header" ] || usage_error "no header $header"
[ -f "$library" ] || usage_error "no library $library"

exports=$("$objdump" -p "$library")
missing=0
for function in $(grep -oE 'FlutterDesktop[A-Za-z]+\(' "$header" | tr -d '(' | sort -u); do
  if ! grep -qE "[[:space:]]$function\$" <<<"$exports"; then
    echo "not exported: $function"
    missing=1
  fi
done
exit $missing
