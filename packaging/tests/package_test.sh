#!/usr/bin/env bash
# The installer packages under Wine's own Windows Installer, as a management
# tool drives it on a till, in one prefix: the product's package (made from
# the real-engine build's install) refused with options it cannot use,
# then installed silently with Windows Error Reporting's dumps and the
# supervisor's policy asked for, its tillvo.exe started from another working
# directory; a rebuild of the same version, every file signed with a
# throw-away certificate, replacing it; upgraded by the next build of the
# same release and not downgraded by the earlier one; the stand-in build's
# package, signed, installed beside it as a product of its own and removed
# without touching it; last a removal that leaves the user's data, and the
# account's home as it was. The packages' tables are read back with
# msitools: identities, the upgrade rows and sequence, a plain shortcut,
# file versions and languages, the error-reporting and policy rows.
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
  "$work/signing" "$work/vendor-signed.dll" "$WINEPREFIX"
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

# Throw-away certificates, their password in a file: the signer's, and a
# vendor's that signed one given plugin before it was given.
mkdir -p "$work/signing"
# certificate <name>: <name>.pem, its key, and <name>.p12.
certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tillvo test $1" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/signing/$1.key" \
    -out "$work/signing/$1.pem" 2>/dev/null &&
    openssl pkcs12 -export -inkey "$work/signing/$1.key" -in "$work/signing/$1.pem" \
      -passout file:"$work/signing/password" -out "$work/signing/$1.p12"
}
echo "test-password" >"$work/signing/password"
certificate signer && certificate vendor || fail "no test certificates"
cat "$work/signing/signer.pem" "$work/signing/vendor.pem" >"$work/signing/both.pem"
export TILLVO_SIGNING_PASSWORD_FILE=$work/signing/password
# The same version rebuilt, with every program and library signed: the
# vendor's plugin keeps the vendor's signature.
vendor_signed=window_manager_plugin.dll
cp -r "$work/older" "$work/older-signed"
osslsigncode sign -pkcs12 "$work/signing/vendor.p12" -readpass "$work/signing/password" \
  -h sha256 -in "$real_installed/$vendor_signed" -out "$work/vendor-signed.dll" \
  >/dev/null && cp "$work/vendor-signed.dll" "$work/older-signed/$vendor_signed" ||
  fail "the vendor's plugin was not signed"
signed_older=$(TILLVO_SIGNING_CERTIFICATE=$work/signing/signer.p12 TILLVO_SIGNING_GIVEN=1 \
  "$make_package" --sign tillvo.exe "$work/older-signed" "$version" "$work/older-signed-package" \
  2>"$work/older-signed.err") ||
  { cat "$work/older-signed.err"; fail "the signed package of $version was not built"; finish package; }

# The stand-in build's package from its msi target, signed without a
# time-stamp server, which one line warns of.
TILLVO_SIGNING_CERTIFICATE=$work/signing/signer.p12 \
  cmake --build "$build" --target msi >"$work/stand-in-msi.out" 2>&1 ||
  { tail -20 "$work/stand-in-msi.out"; fail "the stand-in build's msi target failed"; finish package; }
standin=$build/tillvo-stand-in-engine-$version-x64.msi
[ -f "$standin" ] || { fail "no $(basename "$standin")"; finish package; }
[ "$(grep -c 'warning: no time-stamp server' "$work/stand-in-msi.out")" = 1 ] ||
  fail "not one warning about the missing time-stamp server: $(grep -i warning "$work/stand-in-msi.out")"

# table <package> <table>: its rows, without the header lines.
table() {
  msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4
}
# The identities, a plain shortcut to the installed program (a target
# naming the feature would make it advertised), the file versions of the
# version blocks, hashes only for unversioned files.
table "$older" Property >"$work/older-properties.txt"
grep -qx $'ProductName\ttillvo' "$work/older-properties.txt" || fail "the product's package is not named tillvo"
grep -qx $'UpgradeCode\t{6F1D2C3E-8A4B-4E57-9C21-7D0B5E3A9F14}' "$work/older-properties.txt" ||
  fail "the product's package has not the product's UpgradeCode, in capitals"
grep -qx $'ARPNOREPAIR\t1' "$work/older-properties.txt" || fail "the package offers a repair"
grep -qE $'^SecureCustomProperties\t.*WERDUMPS;WERDUMPTYPE;RESTARTAFTERCRASH;HANGLIMITSECONDS' \
  "$work/older-properties.txt" || fail "the package's options do not reach the installer's service"
# The upgrade rows: every earlier version and this one removed (768: both
# ends included), only a later one found; the removal inside the
# transaction, after InstallInitialize and before any file is touched.
[ "$(table "$older" Upgrade | cut -f2-5,7 | sort)" = "$(printf '%s\t\t\t2\tNEWERVERSIONFOUND\n0.0.0\t%s\t\t768\tOLDERVERSIONFOUND' "$older_numeric" "$older_numeric" | sort)" ] ||
  fail "Upgrade rows: $(table "$older" Upgrade)"
table "$older" InstallExecuteSequence | awk -F'\t' '{ print $1 "\t" $3 }' >"$work/sequence.txt"
sequence() { awk -F'\t' -v action="$1" '$1 == action { print $2 }' "$work/sequence.txt"; }
[ "$(sequence RemoveExistingProducts)" -gt "$(sequence InstallInitialize)" ] &&
  [ "$(sequence RemoveExistingProducts)" -lt "$(sequence RemoveFiles)" ] ||
  fail "RemoveExistingProducts is not between InstallInitialize and RemoveFiles: $(tr '\n\t' '; ' <"$work/sequence.txt")"
[ "$(sequence SetInstallLocation)" -lt "$(sequence RegisterProduct)" ] ||
  fail "the install location is set after the product is registered"
# Windows Error Reporting's local dumps, only with WERDUMPS=1, and removed by
# any removal; the folder an expandable string ("#%"). The supervisor's
# policy, always.
dumps_key='SOFTWARE\Microsoft\Windows\Windows Error Reporting\LocalDumps\tillvo.exe'
tab=$'\t'
[ "$(table "$older" Registry | cut -f2-5 | sort)" = "$( (for row in "DumpCount$tab#10" \
  "DumpFolder$tab#%%LOCALAPPDATA%\\tillvo\\crashes" "DumpType$tab#[WERDUMPTYPE]"; do
  echo "2$tab$dumps_key$tab$row"; done
  echo "2${tab}SOFTWARE\\tillvo${tab}RestartAfterCrash$tab#[RESTARTAFTERCRASH]"
  echo "2${tab}SOFTWARE\\tillvo${tab}HangLimitSeconds$tab#[HANGLIMITSECONDS]") | sort)" ] ||
  fail "Registry rows: $(table "$older" Registry)"
[ "$(table "$older" Component | awk -F'\t' '$1 == "ErrorReportingDumps" { print $4 "|" $5 }')" = '260|WERDUMPS = "1" OR REMOVE ~= "ALL"' ] ||
  fail "the error-reporting component: $(table "$older" Component | grep ErrorReporting)"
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
table "$older" File | awk -F'\t' '{ print $3 "\t" $5 "\t" $6 }' | sed 's/^[^|]*|//' |
  sort >"$work/file-versions.txt"
for row in "tillvo.exe	${version/+/.}	1033" "VCRUNTIME140.dll	14.38.33130.0	1033" \
  "app.so		" "flutter_windows.dll		" "retired.txt		"; do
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

# msiexec <option> <package> [property...]: silently, as a management tool
# runs it.
msiexec() {
  local code=0
  wine msiexec "$1" "Z:${2//\//\\}" "${@:3}" /qn /norestart || code=$?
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
  grep -qF "InstallLocation    REG_SZ    C:\\Program Files\\$name\\" "$work/entries.txt" ||
    fail "$what: no entry with its install location"
}
with_file() { printf '%s\n%s\n' "$1" "$2" | sort; }

# policy: the supervisor's values as installed.
policy() {
  wine reg query 'HKLM\SOFTWARE\tillvo' /reg:64 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *\([A-Za-z]*\) *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2 \3/p' | sort | tr '\n' ';'
}
# Options the package cannot use stop it before anything is installed (1603,
# seen as 67).
for option in WERDUMPTYPE=full HANGLIMITSECONDS=4; do
  code=0
  wine msiexec /i "Z:${older//\//\\}" WERDUMPS=1 "$option" /qn || code=$?
  wineserver -w
  [ $code = 67 ] || fail "$option: exit code $code, not 1603's 67"
  [ ! -e "$program_dir" ] && [ -z "$(policy)" ] || fail "$option: installed"
done

msiexec /i "$older" WERDUMPS=1 RESTARTAFTERCRASH=0 HANGLIMITSECONDS=30
[ "$(policy)" = "HangLimitSeconds REG_DWORD 0x1e;RestartAfterCrash REG_DWORD 0x0;" ] ||
  fail "RESTARTAFTERCRASH=0 HANGLIMITSECONDS=30: the policy values: $(policy)"
older_files=$(with_file "$real_shipped" data/flutter_assets/retired.txt)
expect_installed "$program_dir" tillvo "$older_numeric" "$older_files"
wine reg query "HKLM\\$dumps_key" 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *\([A-Za-z]*\) *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2 \3/p' | sort >"$work/dumps.txt"
[ "$(cat "$work/dumps.txt")" = "$(printf '%s\n' 'DumpCount REG_DWORD 0xa' \
  'DumpFolder REG_EXPAND_SZ %LOCALAPPDATA%\tillvo\crashes' 'DumpType REG_DWORD 0x1')" ] ||
  fail "WERDUMPS=1: the local-dump values: $(cat "$work/dumps.txt")"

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

# The same version rebuilt, signed, replaces it: one entry, one set of
# files, each program and library verifying; the vendor's plugin as the
# vendor signed it.
msiexec /i "$signed_older"
expect_installed "$program_dir" tillvo "$older_numeric" "$older_files"
while read -r file; do
  osslsigncode verify -CAfile "$work/signing/both.pem" -in "$program_dir/$file" \
    >"$work/verify.out" 2>&1 || fail "installed $file: no valid signature: $(tail -3 "$work/verify.out")"
done < <(grep -iE '\.(exe|dll)$' <<<"$older_files")
osslsigncode verify -CAfile "$work/signing/signer.pem" -in "$signed_older" >/dev/null 2>&1 ||
  fail "the signed package does not verify"
cmp -s "$program_dir/$vendor_signed" "$work/vendor-signed.dll" ||
  fail "$vendor_signed was signed again"
# Installed without WERDUMPS=1, so the dumps' values went with the old one;
# the policy is the default one.
wine reg query "HKLM\\$dumps_key" >/dev/null 2>&1 &&
  fail "the local-dump values stay after an installation without WERDUMPS=1"
[ "$(policy)" = "HangLimitSeconds REG_DWORD 0xa;RestartAfterCrash REG_DWORD 0x1;" ] ||
  fail "the default policy values: $(policy)"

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
[ "$(table "$older" LaunchCondition | sort)" = "$(sort <<'EOF'
HANGLIMITSECONDS >= 5 AND HANGLIMITSECONDS <= 3600	HANGLIMITSECONDS is a whole number of seconds from 5 to 3600.
NOT NEWERVERSIONFOUND	A newer version of [ProductName] is already installed; this package changes nothing.
RESTARTAFTERCRASH = "1" OR RESTARTAFTERCRASH = "0"	RESTARTAFTERCRASH is 1 (restart tillvo.exe after a crash) or 0.
WERDUMPTYPE = "1" OR WERDUMPTYPE = "2"	WERDUMPTYPE is 1 (mini dumps) or 2 (full dumps).
EOF
)" ] || fail "launch conditions: $(table "$older" LaunchCondition)"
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
  osslsigncode verify -CAfile "$work/signing/signer.pem" -in "$signed" \
    >"$work/verify.out" 2>&1 ||
    fail "$(basename "$signed"): the signature does not verify: $(tail -3 "$work/verify.out")"
done
cp "$standin_dir/tillvo.exe" "$work/changed.exe"
printf 'X' | dd of="$work/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
osslsigncode verify -CAfile "$work/signing/signer.pem" -in "$work/changed.exe" \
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
