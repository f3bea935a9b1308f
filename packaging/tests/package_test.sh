#!/usr/bin/env bash
# The installer package under Wine's own Windows Installer, as a management
# tool drives it on a till: a silent install, the installed tillvo.exe
# started from another working directory, silent upgrades to a newer build
# and a later release, an older package refused, and a silent removal that
# leaves the user's data.
# Usage: package_test.sh <build folder> <version> <work folder>
#          <expected transcript>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
version=$2
work=$(mkdir -p "$3" && cd "$3" && pwd)
expected_transcript=$(realpath "$4")
export WINEDEBUG=-all LC_ALL=C.UTF-8
# No menu entries for the Linux desktop: the test writes only its own files.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export WINEPREFIX=$work/prefix

source "$here/../../tools/testbed/checks.sh"

# What the package installs, beside the files a test adds.
shipped='connectivity_plus_plugin.dll
data/app.so
data/flutter_assets/AssetManifest.json
data/icudtl.dat
flutter_windows.dll
local_auth_windows_plugin.dll
print_bluetooth_thermal_plugin.dll
printing_plugin.dll
screen_retriever_windows_plugin.dll
tillvo.exe
url_launcher_windows_plugin.dll
window_manager_plugin.dll'

# The installed folder, stripped as it ships.
rm -rf "$work/installed" "$work"/older* "$work"/newer* "$work"/latest* "$WINEPREFIX"
cmake --install "$build" --prefix "$work/installed" --strip >/dev/null ||
  { fail "cmake --install --strip failed"; finish package; }
[ "$(cd "$work/installed" && find . -type f | sed 's|^\./||' | sort)" = "$shipped" ] ||
  fail "installed files differ: $(cd "$work/installed" && find . -type f | sort | tr '\n' ' ')"
for program in tillvo.exe flutter_windows.dll printing_plugin.dll; do
  x86_64-w64-mingw32-objdump -h "$work/installed/$program" | grep -q '\.debug_' &&
    fail "$program installed with --strip keeps debug sections"
done

# Packages: the older with a file the newer ones no longer have; the newer
# one build above the build's version (Windows Installer compares three
# fields only, so this is the upgrade a next build must make); the latest
# a release above.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\+([0-9]+)$ ]]; then
  fail "version $version"
  finish package
fi
newer_version="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}+$((BASH_REMATCH[4] + 1))"
latest_version="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))+1"
cp -r "$work/installed" "$work/older"
echo retired >"$work/older/data/flutter_assets/retired.txt"
cp -r "$work/installed" "$work/newer"
echo added >"$work/newer/data/flutter_assets/added.txt"
older=$("$here/../make_package.sh" "$work/older" "$version" "$work/older-package") ||
  { fail "the package of $version was not built"; finish package; }
newer=$("$here/../make_package.sh" "$work/newer" "$newer_version" "$work/newer-package") ||
  { fail "the package of $newer_version was not built"; finish package; }
latest=$("$here/../make_package.sh" "$work/newer" "$latest_version" "$work/latest-package") ||
  { fail "the package of $latest_version was not built"; finish package; }
[ "$(basename "$older")" = "tillvo-$version-x64.msi" ] || fail "package named $(basename "$older")"

wineboot -i >/dev/null 2>&1
wineserver -w
drive_c=$WINEPREFIX/drive_c
program_dir="$drive_c/Program Files/tillvo"

# msiexec <option> <package>: silently, as a management tool runs it.
msiexec() {
  local code=0
  wine msiexec "$1" "Z:${2//\//\\}" /qn || code=$?
  wineserver -w
  [ $code = 0 ] || fail "msiexec $1 $(basename "$2"): exit code $code"
}
# expect_installed <numeric version> <extra file>: the files, one shortcut
# to the installed program with its icon, and one Add/Remove Programs entry.
expect_installed() {
  local listed
  listed=$(cd "$program_dir" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
  [ "$listed" = "$(printf '%s\n%s\n' "$shipped" "$2" | sort)" ] ||
    fail "$1: installed files: $(echo "$listed" | tr '\n' ' ')"
  local shortcuts
  mapfile -t shortcuts < <(find "$drive_c" -path '*/Start Menu/Programs/tillvo.lnk')
  if [ "${#shortcuts[@]}" != 1 ]; then
    fail "$1: ${#shortcuts[@]} Start menu shortcuts"
  else
    grep -qaF 'C:\Program Files\tillvo\tillvo.exe' "${shortcuts[0]}" ||
      fail "$1: the shortcut does not start the installed tillvo.exe"
    # The icon location is a UTF-16 text: the product's icon, kept by the
    # installer.
    iconv -f UTF-16LE -t UTF-8 -c "${shortcuts[0]}" | grep -qaE 'Installer\\\{[0-9A-F-]+\}\\tillvo\.exe' ||
      fail "$1: the shortcut has not the program's icon"
  fi
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
    2>/dev/null | tr -d '\r' >"$work/entries.txt"
  [ "$(grep -cE '^ +DisplayName +REG_SZ +tillvo$' "$work/entries.txt")" = 1 ] ||
    fail "$1: not one Add/Remove Programs entry named tillvo"
  grep -qE "^ +DisplayVersion +REG_SZ +$1\$" "$work/entries.txt" ||
    fail "$1: no entry with version $1"
  grep -qE '^ +Publisher +REG_SZ +tillvo$' "$work/entries.txt" ||
    fail "$1: no entry with publisher tillvo"
}

msiexec /i "$older"
expect_installed "${version/+/.}" data/flutter_assets/retired.txt

# The installed program, started from elsewhere with the default script.
transcript=$work/installed.transcript
rm -f "$transcript"
(cd "$work" && TILLVO_STANDIN_TRANSCRIPT="Z:${transcript//\//\\}" \
  TILLVO_STANDIN_CLOSE_AFTER_MS=200 timeout 120 \
  xvfb-run -a -s "-screen 0 1920x1080x24" bash -c \
  'wine "C:\\Program Files\\tillvo\\tillvo.exe" "$@"; code=$?; wineserver -k; exit $code' \
  run plain "two words" "" "Kassa ö€" >"$work/installed.out" 2>"$work/installed.err")
code=$?
[ $code = 0 ] || fail "installed tillvo.exe: exit code $code"
expect_no_breach "$work/installed.err" "installed tillvo.exe"
sed -i 's/\r$//' "$transcript" 2>/dev/null
diff -u "$expected_transcript" "$transcript" || fail "installed tillvo.exe: transcript differs"
heartbeats=$(find "$drive_c/users" -path '*/AppData/Local/firebase-heartbeat/*' -type f | sort)
[ -n "$heartbeats" ] || fail "no heartbeat files after the run"
heartbeat_sums=$(echo "$heartbeats" | xargs -r -d '\n' cksum)

msiexec /i "$newer"
expect_installed "${newer_version/+/.}" data/flutter_assets/added.txt

# A later release replaces it too; an older package then stops without
# touching it.
msiexec /i "$latest"
expect_installed "${latest_version/+/.}" data/flutter_assets/added.txt
code=0
wine msiexec /i "Z:${older//\//\\}" /qn || code=$?
wineserver -w
[ $code != 0 ] || fail "the older package installed over a later release"
expect_installed "${latest_version/+/.}" data/flutter_assets/added.txt

msiexec /x "$latest"
[ ! -e "$program_dir" ] || fail "removed: Program Files\\tillvo is still there"
[ -z "$(find "$drive_c" -path '*/Start Menu/*' -iname '*tillvo*')" ] ||
  fail "removed: a Start menu entry is left"
[ -z "$(find "$drive_c/windows/Installer" -iname '*tillvo*')" ] ||
  fail "removed: the shortcut's icon is left"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
  2>/dev/null | grep -qE 'DisplayName +REG_SZ +tillvo' &&
  fail "removed: the Add/Remove Programs entry is left"
grep -qi tillvo "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" &&
  fail "removed: registry values naming tillvo are left"
[ "$(echo "$heartbeats" | xargs -r -d '\n' cksum 2>&1)" = "$heartbeat_sums" ] ||
  fail "removed: the heartbeat files changed"
finish package
