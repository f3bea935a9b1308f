#!/usr/bin/env bash
# The installer packages under Wine's own Windows Installer, as a management
# tool drives it on a till, in one prefix: the product's package (made from
# the real-engine build's install) installed silently, its tillvo.exe
# started from another working directory, upgraded by the next build of the
# same release and not downgraded by the earlier one; the stand-in build's
# package, signed with a throw-away certificate, installed beside it as a
# product of its own and removed without touching it; last a removal that
# leaves the user's data, and the account's home as it was. The packages'
# tables are read back with msitools: a plain shortcut, file versions.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/arguments.sh"
usage="usage: package_test.sh STANDIN_BUILD VERSION WORK EXPECTED_TRANSCRIPT REAL_INSTALLED"
check_arguments 5 5 "$@"
given_folder build "stand-in build folder" "$1" CMakeCache.txt
version=$2
[ -f "$4" ] || usage_error "no expected transcript $4"
expected_transcript=$(realpath "$4")
real_installed=$5
work_folder work "$3"
export LC_ALL=C.UTF-8
# No menu entries for the Linux desktop: the test writes only its own files.
# No debugger: a crash ends the program (tools/wine-env.sh). Windows loads
# the MSVC runtime beside the program before any other; Wine would take its
# own, so it is told to take the shipped one, and only that.
source "$here/../../tools/wine-env.sh"
WINEDLLOVERRIDES+=";vcruntime140=n"
export WINEPREFIX=$work/prefix
# Wine writes into the account's home what it writes outside the prefix;
# the test's own home shows it.
rm -rf "$work/home" "$work"/older* "$work"/newer* "$work/stand-in"* \
  "$work/signing" "$WINEPREFIX"
mkdir -p "$work/home"
export HOME=$work/home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

source "$here/../../tools/testbed/checks.sh"
make_package=$here/../make_package.sh

[ -f "$real_installed/tillvo.exe" ] ||
  { fail "no real-engine install in $real_installed"; finish package; }
# What the packages install, beside the files a test adds: the real-engine
# build's with the MSVC runtime its plugins import, the stand-in's.
plugin_files='connectivity_plus_plugin.dll
local_auth_windows_plugin.dll
print_bluetooth_thermal_plugin.dll
printing_plugin.dll
screen_retriever_windows_plugin.dll
url_launcher_windows_plugin.dll
window_manager_plugin.dll'
real_shipped=$(sort <<EOF
$plugin_files
VCRUNTIME140.dll
data/app.so
data/flutter_assets/AssetManifest.json
data/flutter_assets/NOTICES.Z
data/icudtl.dat
flutter_windows.dll
tillvo.exe
EOF
)
standin_shipped=$(sort <<EOF
$plugin_files
data/app.so
data/flutter_assets/AssetManifest.json
data/icudtl.dat
flutter_windows.dll
tillvo.exe
EOF
)
[ "$(cd "$real_installed" && find . -type f | sed 's|^\./||' | sort)" = "$real_shipped" ] ||
  fail "the real-engine install holds: $(cd "$real_installed" && find . -type f | sort | tr '\n' ' ')"

# Two builds of one release: the earlier with a file the later no longer
# has. Windows Installer compares three fields: the build is in the third.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\+([0-9]+)$ ]]; then
  fail "version $version"
  finish package
fi
release="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}"
build_number=${BASH_REMATCH[4]}
newer_version="$release+$((build_number + 1))"
older_numeric=$(printf '%s.%s.%d' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" \
  $((BASH_REMATCH[3] * 1000 + build_number)))
newer_numeric=$(printf '%s.%s.%d' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" \
  $((BASH_REMATCH[3] * 1000 + build_number + 1)))
cp -r "$real_installed" "$work/older"
echo retired >"$work/older/data/flutter_assets/retired.txt"
cp -r "$real_installed" "$work/newer"
echo added >"$work/newer/data/flutter_assets/added.txt"
older=$("$make_package" "$work/older" "$version" "$work/older-package") ||
  { fail "the package of $version was not built"; finish package; }
newer=$("$make_package" "$work/newer" "$newer_version" "$work/newer-package") ||
  { fail "the package of $newer_version was not built"; finish package; }
[ "$(basename "$older")" = "tillvo-$version-x64.msi" ] || fail "package named $(basename "$older")"

# The stand-in build's package from its msi target, signed: a throw-away
# certificate, its password in a file.
mkdir -p "$work/signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tillvo test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/signing/key.pem" \
  -out "$work/signing/cert.pem" 2>/dev/null || fail "no test certificate"
echo "test-password" >"$work/signing/password"
openssl pkcs12 -export -inkey "$work/signing/key.pem" -in "$work/signing/cert.pem" \
  -passout file:"$work/signing/password" -out "$work/signing/cert.p12" ||
  fail "no PKCS#12 file"
TILLVO_SIGNING_CERTIFICATE=$work/signing/cert.p12 \
  TILLVO_SIGNING_PASSWORD_FILE=$work/signing/password \
  cmake --build "$build" --target msi >"$work/stand-in-msi.out" 2>&1 ||
  { tail -20 "$work/stand-in-msi.out"; fail "the stand-in build's msi target failed"; finish package; }
standin=$build/tillvo-stand-in-engine-$version-x64.msi
[ -f "$standin" ] || { fail "no $(basename "$standin")"; finish package; }

# table <package> <table>: its rows, without the header lines.
table() {
  msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4
}
# The identities, a plain shortcut to the installed program (a target
# naming the feature would make it advertised), the file versions of the
# version blocks, hashes only for unversioned files.
table "$older" Property >"$work/older-properties.txt"
grep -qx $'ProductName\ttillvo' "$work/older-properties.txt" || fail "the product's package is not named tillvo"
grep -qx $'UpgradeCode\t{6f1d2c3e-8a4b-4e57-9c21-7d0b5e3a9f14}' "$work/older-properties.txt" ||
  fail "the product's package has not the product's UpgradeCode"
grep -qx $'ProductVersion\t'"$older_numeric" "$work/older-properties.txt" ||
  fail "the product's package has not version $older_numeric"
table "$standin" Property >"$work/stand-in-properties.txt"
grep -qx $'ProductName\ttillvo (stand-in engine)' "$work/stand-in-properties.txt" ||
  fail "the stand-in package is not named as the stand-in"
grep -q $'^UpgradeCode\t' "$work/stand-in-properties.txt" &&
  ! grep -qi 6f1d2c3e-8a4b-4e57-9c21-7d0b5e3a9f14 "$work/stand-in-properties.txt" ||
  fail "the stand-in package has the product's UpgradeCode"
for package in "$older" "$standin"; do
  [ "$(table "$package" Shortcut | cut -f2,4,5,12)" = $'ProgramMenuFolder\tProgram\t[#tillvo.exe]\tINSTALLDIR' ] ||
    fail "$(basename "$package"): shortcut rows: $(table "$package" Shortcut)"
done
table "$older" File | awk -F'\t' '{ print $3 "\t" $5 }' | sed 's/^[^|]*|//' |
  sort >"$work/file-versions.txt"
for row in "tillvo.exe	${version/+/.}" "VCRUNTIME140.dll	14.38.33130.0" \
  "app.so	" "flutter_windows.dll	" "retired.txt	"; do
  grep -qxF "$row" "$work/file-versions.txt" ||
    fail "File table lacks the row \"$row\": $(tr '\n\t' '; ' <"$work/file-versions.txt")"
done
table "$older" MsiFileHash | cut -f1 >"$work/hashed.txt"
[ "$(table "$older" File | awk -F'\t' '$5 == "" { print $1 }' | sort)" = "$(sort "$work/hashed.txt")" ] ||
  fail "MsiFileHash does not list exactly the unversioned files"

wineboot -i >/dev/null 2>&1
wineserver -w
drive_c=$WINEPREFIX/drive_c
program_dir="$drive_c/Program Files/tillvo"
standin_dir="$drive_c/Program Files/tillvo (stand-in engine)"
home_before=$(cd "$HOME" && find . | sort)

# msiexec <option> <package>: silently, as a management tool runs it.
msiexec() {
  local code=0
  wine msiexec "$1" "Z:${2//\//\\}" /qn || code=$?
  wineserver -w
  [ $code = 0 ] || fail "msiexec $1 $(basename "$2"): exit code $code"
}
# installed_files <folder>: the files under it, relative.
installed_files() {
  (cd "$1" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
}
# expect_installed <folder> <name> <numeric version> <files>: the files, one
# shortcut to the installed program with its icon, one Add/Remove Programs
# entry. Windows puts a per-machine shortcut into the common Start menu,
# Wine into the installing user's: either counts.
expect_installed() {
  local folder=$1 name=$2 what="$2 $3" listed shortcuts
  listed=$(installed_files "$folder")
  [ "$listed" = "$4" ] || fail "$what: installed files: $(echo "$listed" | tr '\n' ' ')"
  mapfile -t shortcuts < <(find "$drive_c" -path "*/Start Menu/Programs/$name.lnk")
  if [ "${#shortcuts[@]}" != 1 ]; then
    fail "$what: ${#shortcuts[@]} Start menu shortcuts"
  else
    grep -qaF "C:\\Program Files\\$name\\tillvo.exe" "${shortcuts[0]}" ||
      fail "$what: the shortcut does not start the installed tillvo.exe"
    # The icon location is a UTF-16 text: the product's icon, kept by the
    # installer.
    iconv -f UTF-16LE -t UTF-8 -c "${shortcuts[0]}" | grep -qaE 'Installer\\\{[0-9A-F-]+\}\\tillvo\.exe' ||
      fail "$what: the shortcut has not the program's icon"
  fi
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
    2>/dev/null | tr -d '\r' >"$work/entries.txt"
  [ "$(grep -cxE " +DisplayName +REG_SZ +${name//[()]/.}" "$work/entries.txt")" = 1 ] ||
    fail "$what: not one Add/Remove Programs entry named $name"
  grep -qE "^ +DisplayVersion +REG_SZ +$3\$" "$work/entries.txt" ||
    fail "$what: no entry with version $3"
  grep -qE '^ +Publisher +REG_SZ +tillvo$' "$work/entries.txt" ||
    fail "$what: no entry with publisher tillvo"
}
with_file() { printf '%s\n%s\n' "$1" "$2" | sort; }

msiexec /i "$older"
expect_installed "$program_dir" tillvo "$older_numeric" \
  "$(with_file "$real_shipped" data/flutter_assets/retired.txt)"

# The installed program, started from elsewhere with the default script:
# the real-engine build's, loading the MSVC runtime it carries.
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

# The next build upgrades in place; the earlier one, a build of the same
# release, is then refused with its message and changes nothing.
msiexec /i "$newer"
newer_files=$(with_file "$real_shipped" data/flutter_assets/added.txt)
expect_installed "$program_dir" tillvo "$newer_numeric" "$newer_files"
# Wine's Windows Installer neither shows nor logs the launch condition's
# message: the log shows the newer product found, and the package holds the
# condition with its message. 1603 (a fatal error) reaches Linux as 67.
code=0
wine msiexec /i "Z:${older//\//\\}" /qn /l*v "Z:${work//\//\\}\\refused.log" || code=$?
wineserver -w
[ $code = 67 ] || fail "the earlier build of the release: exit code $code, not 1603's 67"
grep -qaE '^Property\(S\): NEWERVERSIONFOUND = \{[0-9A-F-]+\}' "$work/refused.log" ||
  fail "the earlier build did not find the later one installed"
[ "$(table "$older" LaunchCondition)" = $'NOT NEWERVERSIONFOUND\tA newer version of [ProductName] is already installed; this package changes nothing.' ] ||
  fail "launch conditions: $(table "$older" LaunchCondition)"
expect_installed "$program_dir" tillvo "$newer_numeric" "$newer_files"
real_sums=$(cd "$program_dir" && find . -type f | sort | xargs -d '\n' cksum)

# The stand-in package beside it: two products, the real one untouched; its
# own programs and the package carry signatures that verify against the
# certificate, and fail for one changed byte.
msiexec /i "$standin"
expect_installed "$standin_dir" "tillvo (stand-in engine)" "$older_numeric" "$standin_shipped"
expect_installed "$program_dir" tillvo "$newer_numeric" "$newer_files"
for signed in "$standin" "$standin_dir/tillvo.exe" "$standin_dir/flutter_windows.dll" \
  "$standin_dir/printing_plugin.dll"; do
  osslsigncode verify -CAfile "$work/signing/cert.pem" -in "$signed" \
    >"$work/verify.out" 2>&1 ||
    fail "$(basename "$signed"): the signature does not verify: $(tail -3 "$work/verify.out")"
done
cp "$standin_dir/tillvo.exe" "$work/changed.exe"
printf 'X' | dd of="$work/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
osslsigncode verify -CAfile "$work/signing/cert.pem" -in "$work/changed.exe" \
  >/dev/null 2>&1 && fail "a changed signed program still verifies"
msiexec /x "$standin"
[ ! -e "$standin_dir" ] || fail "stand-in removed: its folder is still there"
expect_installed "$program_dir" tillvo "$newer_numeric" "$newer_files"
[ "$(cd "$program_dir" && find . -type f | sort | xargs -d '\n' cksum)" = "$real_sums" ] ||
  fail "the stand-in package changed the product's files"

msiexec /x "$newer"
[ ! -e "$program_dir" ] || fail "removed: Program Files\\tillvo is still there"
[ -z "$(find "$drive_c" -path '*/Start Menu/*' -iname '*tillvo*')" ] ||
  fail "removed: a Start menu entry is left"
[ -z "$(find "$drive_c/windows/Installer" -iname '*tillvo*')" ] ||
  fail "removed: the shortcut's icon is left"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
  2>/dev/null | grep -qE 'DisplayName +REG_SZ +tillvo' &&
  fail "removed: an Add/Remove Programs entry is left"
grep -qi tillvo "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" &&
  fail "removed: registry values naming tillvo are left"
[ "$(echo "$heartbeats" | xargs -r -d '\n' cksum 2>&1)" = "$heartbeat_sums" ] ||
  fail "removed: the heartbeat files changed"
[ "$(cd "$HOME" && find . | sort)" = "$home_before" ] ||
  fail "the home folder changed: $(cd "$HOME" && find . | sort | diff <(echo "$home_before") - | tr '\n' ' ')"
finish package
