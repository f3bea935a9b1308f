#!/usr/bin/env bash
# tools/package.sh's argument checks, which run before anything is set up
# or built: the script runs from a copy of the tools folder whose set-up
# step only says that it was reached.
set -uo pipefail
source "$(dirname "$0")/../../tools/arguments.sh"
usage="usage: package_command_test.sh SOURCE WORK"
check_arguments 2 2 "$@"
given_folder source_dir "source folder" "$1" tools/package.sh
work_folder work "$2"
source "$source_dir/tools/testbed/checks.sh"

rm -rf "$work/root"
mkdir -p "$work/root/tools" "$work/folder"
cp "$source_dir/tools/package.sh" "$work/root/tools/"
printf '#!/usr/bin/env bash\necho "set-up reached" >&2\nexit 97\n' \
  >"$work/root/tools/setup.sh"
touch "$work/cert.p12" "$work/password"
unset TILLVO_SIGNING_PASSWORD

# Each row: the expected exit code, a text the output must hold, and the
# arguments (| separated).
folder=$work/folder
cases="0|usage: tools/package.sh|--help
0|usage: tools/package.sh|-h
2|unknown argument --bogus|--bogus
2|never given on the command line|--certificate|$work/cert.p12|--password|secret
2|never given on the command line|--password=secret
2|--engine-dir needs a value|--engine-dir
2|no folder $work/missing|--engine-dir|$work/missing|--plugins-dir|$folder
2|--engine-dir needs --plugins-dir|--engine-dir|$folder
2|go with --engine-dir|--plugins-dir|$folder
2|go with --engine-dir|--msvc-runtime-dir|$folder
2|no certificate file $work/missing.p12|--certificate|$work/missing.p12|--password-file|$work/password
2|needs its password|--certificate|$work/cert.p12
2|no password file $work/missing|--certificate|$work/cert.p12|--password-file|$work/missing
2|go with --certificate|--password-file|$work/password
2|go with --certificate|--timestamp-url|http://timestamp.example
97|set-up reached|--engine-dir|$folder|--plugins-dir|$folder|--msvc-runtime-dir|$folder|--certificate|$work/cert.p12|--password-file|$work/password|--timestamp-url|http://timestamp.example
97|set-up reached|"
while IFS='|' read -r expected_code text args; do
  IFS='|' read -r -a arguments <<<"$args"
  code=0
  bash "$work/root/tools/package.sh" "${arguments[@]}" >"$work/out" 2>&1 || code=$?
  [ "$code" = "$expected_code" ] ||
    fail "package.sh $args: exit code $code, not $expected_code: $(cat "$work/out")"
  grep -qF -- "$text" "$work/out" ||
    fail "package.sh $args: no \"$text\" in: $(cat "$work/out")"
  if [ "$expected_code" = 2 ]; then
    grep -qF "usage: tools/package.sh" "$work/out" || fail "package.sh $args: no usage line"
  fi
done <<<"$cases"
# The password from the environment is enough.
code=0
TILLVO_SIGNING_PASSWORD=secret bash "$work/root/tools/package.sh" \
  --certificate "$work/cert.p12" >"$work/out" 2>&1 || code=$?
[ "$code" = 97 ] || fail "the password from TILLVO_SIGNING_PASSWORD was not taken: $(cat "$work/out")"
finish "package command"
