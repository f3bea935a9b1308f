#!/usr/bin/env bash
# Builds the Windows Installer package tillvo-<version>-x64.msi from a
# folder laid out as tillvo installs (what `cmake --install` writes), with
# Debian's wixl. <version> is the product's, major.minor.patch+build; the
# package's own version is numeric: major.minor.patch.build.
# Usage: make_package.sh <installed folder> <version> <output folder>
# Prints the package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] || {
  echo "usage: make_package.sh <installed folder> <version> <output folder>" >&2
  exit 2
}
source_dir=$(cd "$1" && pwd)
version=$2
output_dir=$(mkdir -p "$3" && cd "$3" && pwd)

# Windows Installer allows 255.255.65535 for the first three fields.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\+([0-9]+)$ ]] ||
  [ "${BASH_REMATCH[1]}" -gt 255 ] || [ "${BASH_REMATCH[2]}" -gt 255 ] ||
  [ "${BASH_REMATCH[3]}" -gt 65535 ] || [ "${BASH_REMATCH[4]}" -gt 65535 ]; then
  echo "make_package.sh: version $version is not major.minor.patch+build" \
    "within 255.255.65535+65535" >&2
  exit 2
fi
numeric=${version/+/.}
next_patch="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"
[ -f "$source_dir/tillvo.exe" ] ||
  { echo "make_package.sh: no tillvo.exe in $source_dir" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every file but tillvo.exe, which the package names itself for the
# shortcut and the icon.
(cd "$source_dir" && find . -mindepth 1 ! -path ./tillvo.exe | sort |
  wixl-heat -p ./ --directory-ref INSTALLDIR --component-group Files \
    --var var.SourceDir --win64) >"$work/files.wxs"

package=$output_dir/tillvo-$version-x64.msi
# wixl finds sources relative to the working folder; its warnings (about
# properties it does not know) are shown only when it fails.
(cd "$source_dir" && wixl -a x64 -D Version="$numeric" \
  -D UpgradeBelow="$next_patch" -D SourceDir=. -D Win64=yes \
  -o "$package" "$here/tillvo.wxs" "$work/files.wxs") 2>"$work/wixl.err" || {
  cat "$work/wixl.err" >&2
  exit 1
}
echo "$package"
