# The Wine environment of every Wine run of the project, sourced by the
# tools and test drivers: no debug output, no .NET or HTML engine to
# install, no menu entries or icons for the Linux desktop (Wine's menu
# builder would write them into the account's home for every shortcut an
# install makes), and no debugger, so that a crashed program ends with a
# failing exit code. A run adds its own overrides after these. The prefix
# is each run's own.
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
sourced_only "source tools/wine-env.sh (sets WINEDEBUG and WINEDLLOVERRIDES)" "$@"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"

# boot_prefix: makes the prefix $WINEPREFIX unless it is there, and puts
# Wine's own fonts (Debian's fonts-wine) in its Fonts folder, as links:
# this Wine does not find them where the package puts them, and without
# its Marlett font the caption buttons show as the letters "0 1 r".
boot_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  local font fonts=$WINEPREFIX/drive_c/windows/Fonts
  for font in /usr/share/wine/fonts/*.ttf; do
    [ -f "$font" ] && [ ! -e "$fonts/${font##*/}" ] || continue
    mkdir -p "$fonts"
    ln -s "$font" "$fonts/"
  done
}

# set_policy <value name> <DWORD>: a value of the supervisor's machine-wide
# policy in the prefix $WINEPREFIX, in its running Wine server, which the
# next run joins (and which keeps it in the prefix).
set_policy() {
  wine reg add 'HKLM\SOFTWARE\tillvo' /v "$1" /t REG_DWORD /d "$2" /f \
    >/dev/null 2>&1
}
