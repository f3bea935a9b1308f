#!/usr/bin/env bash
# Builds the Windows Installer package of a folder laid out as tillvo
# installs (what `cmake --install` writes), with Debian's wixl and msitools.
#
# Usage: make_package.sh [--stand-in] [--sign NAME]... <installed folder>
#          <version> <output folder>
#
# <version> is the product's, major.minor.patch+build. Windows Installer
# compares three version fields, so the package's version keeps each build
# apart: major.minor.(patch*1000+build), 2.0.13+2 being 2.0.13002; build
# goes up to 999 and patch*1000+build up to 65535.
#
# The package has the product's identity (name "tillvo", its UpgradeCode,
# folder and file tillvo-<version>-x64.msi), or with --stand-in one of its
# own ("tillvo (stand-in engine)", tillvo-stand-in-engine-<version>-x64.msi):
# a stand-in build never upgrades or removes the product. A package of the
# version installed replaces it (a rebuilt or re-signed package).
#
# Signing: with TILLVO_SIGNING_CERTIFICATE naming a PKCS#12 file, whose
# password is in the file TILLVO_SIGNING_PASSWORD_FILE or in the variable
# TILLVO_SIGNING_PASSWORD, each file named by --sign (relative to the
# folder: the programs and libraries the build makes) and the package are
# signed with osslsigncode (SHA-256, time-stamped by
# TILLVO_SIGNING_TIMESTAMP_URL when set; without it one warning line says
# that the signatures lapse with the certificate). With
# TILLVO_SIGNING_GIVEN=1 as well, every other program and library that carries no signature is signed too; one
# that carries a signature keeps it, its publisher's, untouched. The given
# folder is left as it is. Prints the package's path.
#
# A file or folder whose name the package cannot hold (outside Windows-1252, "&",
# one Windows does not allow), or a program or library whose signature does
# not verify, stops it with a line naming each; after signing, every
# program and library it signed and the package are checked again.
#
# The package's own options for msiexec: WERDUMPS=1 registers Windows Error
# Reporting's local dumps for tillvo.exe (WERDUMPTYPE=2 for full dumps);
# RESTARTAFTERCRASH (1 or 0) and HANGLIMITSECONDS (5 to 3600) are written
# for the supervisor under HKLM\SOFTWARE\tillvo.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tools/arguments.sh"
usage="usage: make_package.sh [--stand-in] [--sign NAME]... INSTALLED VERSION OUTPUT"
stand_in=0
to_sign=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) show_help ;;
    --stand-in) stand_in=1; shift ;;
    --sign)
      [ $# -ge 2 ] || usage_error "--sign needs a file name"
      to_sign+=("$2")
      shift 2
      ;;
    -*) usage_error "unknown option $1" ;;
    *) break ;;
  esac
done
check_arguments 3 3 "$@"
given_folder source_dir "installed folder" "$1"
version=$2
work_folder output_dir "$3"

if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\+([0-9]+)$ ]] ||
  [ "${BASH_REMATCH[1]}" -gt 255 ] || [ "${BASH_REMATCH[2]}" -gt 255 ] ||
  [ "${BASH_REMATCH[4]}" -gt 999 ] ||
  [ $((BASH_REMATCH[3] * 1000 + BASH_REMATCH[4])) -gt 65535 ]; then
  echo "make_package.sh: version $version is not major.minor.patch+build" \
    "with major and minor up to 255, build up to 999 and" \
    "patch*1000+build up to 65535" >&2
  exit 2
fi
numeric="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((10#${BASH_REMATCH[3]} * 1000 + 10#${BASH_REMATCH[4]}))"
[ -f "$source_dir/tillvo.exe" ] ||
  { echo "make_package.sh: no tillvo.exe in $source_dir" >&2; exit 1; }

if [ $stand_in = 1 ]; then
  product_name="tillvo (stand-in engine)"
  upgrade_code=3B9E51A7-0C4D-4F28-B6E3-95A1D07C2E48
  package=$output_dir/tillvo-stand-in-engine-$version-x64.msi
else
  product_name=tillvo
  upgrade_code=6F1D2C3E-8A4B-4E57-9C21-7D0B5E3A9F14
  package=$output_dir/tillvo-$version-x64.msi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir" "$work/files"
names=$("$here/package_files.py" check "$work/files") || {
  echo "make_package.sh: these names in $source_dir cannot go into the package:" >&2
  sed 's/^/  /' <<<"$names" >&2
  exit 1
}

# sign <file>: signed in place with the given certificate; the password
# reaches osslsigncode on its standard input, never on a command line.
sign() {
  local options=(-pkcs12 "$TILLVO_SIGNING_CERTIFICATE" -readpass - -h sha256)
  [ -z "${TILLVO_SIGNING_TIMESTAMP_URL:-}" ] ||
    options+=(-ts "$TILLVO_SIGNING_TIMESTAMP_URL")
  if [ -n "${TILLVO_SIGNING_PASSWORD_FILE:-}" ]; then
    osslsigncode sign "${options[@]}" -in "$1" -out "$1.signed" \
      <"$TILLVO_SIGNING_PASSWORD_FILE"
  else
    printf '%s' "${TILLVO_SIGNING_PASSWORD:-}" |
      osslsigncode sign "${options[@]}" -in "$1" -out "$1.signed"
  fi >"$work/sign.out" 2>&1 || {
    cat "$work/sign.out" >&2
    echo "make_package.sh: signing $(basename "$1") failed" >&2
    exit 1
  }
  mv "$1.signed" "$1"
}
# signature <file>: "unsigned"; "intact" when its Authenticode signature
# can be read and its digest matches the file (whose certificate it is, and
# whether a till trusts it, is the till's policy); "broken" otherwise: a
# file changed after signing, or a damaged signature, which application
# control on a till blocks.
signature() {
  local report
  report=$(osslsigncode verify -in "$1" 2>&1) || true
  if grep -q '^No signature found' <<<"$report"; then
    echo unsigned
  elif grep -q MISMATCH <<<"$report" ||
    ! grep -q '^Calculated message digest' <<<"$report"; then
    echo broken
  else
    echo intact
  fi
}
# programs: every program and library in the package's files, relative.
programs() {
  (cd "$work/files" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) |
    sed 's|^\./||' | sort)
}
# check_signatures <what must be signed: none, own or all>: stops naming
# every file whose signature is broken, or that is unsigned though it must
# be signed.
check_signatures() {
  local name state problems=()
  while IFS= read -r name; do
    state=$(signature "$work/files/$name")
    if [ "$state" = broken ]; then
      problems+=("$name: its signature does not verify (the file was changed after signing, or the signature is damaged)")
    elif [ "$state" = unsigned ] && { [ "$1" = all ] ||
      { [ "$1" = own ] && [[ " ${to_sign[*]} " == *" $name "* ]]; }; }; then
      problems+=("$name: not signed")
    fi
  done < <(programs)
  [ ${#problems[@]} = 0 ] && return
  echo "make_package.sh: these files in $source_dir cannot ship:" >&2
  printf '  %s\n' "${problems[@]}" >&2
  exit 1
}
check_signatures none
if [ -n "${TILLVO_SIGNING_CERTIFICATE:-}" ]; then
  [ -f "$TILLVO_SIGNING_CERTIFICATE" ] || {
    echo "make_package.sh: no certificate $TILLVO_SIGNING_CERTIFICATE" >&2
    exit 1
  }
  [ -n "${TILLVO_SIGNING_TIMESTAMP_URL:-}" ] ||
    echo "make_package.sh: warning: no time-stamp server: the signatures stop verifying when the certificate expires" >&2
  for name in "${to_sign[@]}"; do
    [ -f "$work/files/$name" ] ||
      { echo "make_package.sh: no $name to sign in $source_dir" >&2; exit 1; }
    sign "$work/files/$name"
  done
  if [ "${TILLVO_SIGNING_GIVEN:-0}" = 1 ]; then
    while IFS= read -r name; do
      [ "$(signature "$work/files/$name")" != unsigned ] || sign "$work/files/$name"
    done < <(programs)
    check_signatures all
  else
    check_signatures own
  fi
fi

# Every file but tillvo.exe, which the package names itself for the
# shortcut and the icon.
(cd "$work/files" && find . -mindepth 1 ! -path ./tillvo.exe | sort |
  wixl-heat -p ./ --directory-ref INSTALLDIR --component-group Files \
    --var var.SourceDir --win64) >"$work/files.wxs"

# wixl finds sources relative to the working folder; its warnings (about
# properties it does not know) are shown only when it fails.
(cd "$work/files" && wixl -a x64 -D Version="$numeric" \
  -D ProductName="$product_name" -D UpgradeCode="$upgrade_code" \
  -D FolderName="$product_name" -D SourceDir=. -D Win64=yes \
  -o "$work/package.msi" "$here/tillvo.wxs" "$work/files.wxs") \
  2>"$work/wixl.err" || {
  cat "$work/wixl.err" >&2
  exit 1
}

# wixl leaves the File table's Version and Language columns empty and
# hashes every file. A program or library with a version block gets its
# file version and language, so that repairs and later packages compare
# versions, and loses its hash row, which is for unversioned files only.
{
  printf 'tillvo.exe\ttillvo.exe\n'
  sed -n 's|.*<File Id="\([^"]*\)".*Source="$(var.SourceDir)/\([^"]*\)".*|\1\t\2|p' \
    "$work/files.wxs"
} >"$work/files.txt"
queries=()
while IFS=$'\t' read -r key file; do
  case ${file,,} in *.exe | *.dll) ;; *) continue ;; esac
  version_info=$("$here/pe_file.py" version "$work/files/$file") || exit 1
  [ -n "$version_info" ] || continue
  IFS=$'\t' read -r file_version language <<<"$version_info"
  queries+=("UPDATE \`File\` SET \`Version\` = '$file_version', \`Language\` = '$language' WHERE \`File\` = '$key'"
    "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$key'")
done <"$work/files.txt"
# What wixl cannot write: the inclusive maximum of the upgrade family's
# older versions (768: minimum and maximum included), so that a package of
# the installed version replaces it rather than installing beside it (the
# row is written anew: Attributes is part of the table's key); the
# error-reporting component's condition, true in any removal (a component
# whose condition is false then stays behind) and its folder's type, an
# expandable string ("#%"); the public properties an installation passes to
# the installer's service.
queries+=("DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'OLDERVERSIONFOUND'"
  "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('{$upgrade_code}', '0.0.0', '$numeric', 768, 'OLDERVERSIONFOUND')"
  "UPDATE \`Component\` SET \`Condition\` = 'WERDUMPS = \"1\" OR REMOVE ~= \"ALL\"' WHERE \`Component\` = 'ErrorReportingDumps'"
  "UPDATE \`Registry\` SET \`Value\` = '#%%LOCALAPPDATA%\\tillvo\\crashes' WHERE \`Name\` = 'DumpFolder'"
  "UPDATE \`Property\` SET \`Value\` = 'OLDERVERSIONFOUND;NEWERVERSIONFOUND;WERDUMPS;WERDUMPTYPE;RESTARTAFTERCRASH;HANGLIMITSECONDS' WHERE \`Property\` = 'SecureCustomProperties'")
for query in "${queries[@]}"; do
  msibuild "$work/package.msi" -q "$query" ||
    { echo "make_package.sh: msibuild failed on: $query" >&2; exit 1; }
done
# The package installs the folder's files under their own names.
mismatches=$("$here/package_files.py" compare "$work/package.msi" "$work/files") || {
  echo "make_package.sh: the package would not install the files of $source_dir as named:" >&2
  sed 's/^/  /' <<<"$mismatches" >&2
  exit 1
}

if [ -n "${TILLVO_SIGNING_CERTIFICATE:-}" ]; then
  sign "$work/package.msi"
  [ "$(signature "$work/package.msi")" = intact ] ||
    { echo "make_package.sh: the package's signature does not verify" >&2; exit 1; }
fi
mv "$work/package.msi" "$package"
echo "$package"
