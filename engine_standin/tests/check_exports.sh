#!/usr/bin/env bash
# Checks that the stand-in engine library exports every function that the
# engine interface header declares.
set -euo pipefail
header=$1
library=$2
objdump=$3

exports=$("$objdump" -p "$library")
missing=0
for function in $(grep -oE 'FlutterDesktop[A-Za-z]+\(' "$header" | tr -d '(' | sort -u); do
  if ! grep -qE "[[:space:]]$function\$" <<<"$exports"; then
    echo "not exported: $function"
    missing=1
  fi
done
exit $missing
