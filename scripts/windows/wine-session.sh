# shellcheck shell=bash
# A private Wine session for the Windows scripts that run cross-built programs under wine64: an
# i686 build in wine64's WoW64 mode, an x86_64 one as it is. Sourced, not run.
#
#   source scripts/windows/wine-session.sh
#   qc_wine_session_start BUILD_DIR   # the temporary folder, the display, the locale
#   ...                               # whatever must exist before Wine's server starts
#   qc_wine_session_boot              # the server and the prefix
#   "${QC_WINE_RUN[@]}" PROGRAM.exe ARGS...
#
# Everything Wine keeps lives in one temporary folder, QC_WINE_WORK, removed when the script
# exits: a private WINEPREFIX, HOME, XDG folders and Windows temporary folder. The Windows
# temporary folder lies on drive Z: so that programs on the host side see the same files as the
# Windows ones. The display is a private Xvfb server (top-level windows need one), and the
# system's ANSI code page is 936, as on the systems the programs are made for;
# QC_WINE_LOCALE=en_US gives a prefix whose code page is 1252 instead.
#
# After qc_wine_session_start:
#   QC_WINE, QC_WINESERVER   wine64 and wineserver
#   QC_WINE_WORK             the session's temporary folder (home/, run/, tmp/, prefix/ in it)
#   QC_WINE_ARCH             i686 or x86_64, as BUILD_DIR's toolchain file says; empty for neither
#   QC_WINE_IN_LOCALE        the command prefix (env ...) that puts a command in the session's locale
#   QC_WINE_RUN              that prefix followed by wine64
# qc_wine_track PID has a host process ended with the session (after Wine's, before the
# display's). The session installs its own EXIT trap; a caller that sets one must call
# qc_wine_session_end from it.

QC_WINE=
QC_WINESERVER=
QC_WINE_WORK=
QC_WINE_ARCH=
QC_WINE_IN_LOCALE=()
QC_WINE_RUN=()
qc_wine_pids=()
qc_wine_xvfb_pid=
qc_wine_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

qc_wine_session_start() {
  local build=$1 locale=${QC_WINE_LOCALE:-zh_CN}
  QC_WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
  QC_WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  [ -x "$QC_WINE" ] || { echo "wine64 is not installed" >&2; exit 1; }
  case "$locale" in
    zh_CN|en_US) ;;
    *) echo "QC_WINE_LOCALE: zh_CN or en_US" >&2; exit 2 ;;
  esac

  QC_WINE_WORK=$(mktemp -d /tmp/qc-wine.XXXXXX)
  trap qc_wine_session_end EXIT
  local work=$QC_WINE_WORK
  mkdir -p "$work/home" "$work/run" "$work/tmp" "$work/prefix" "$work/locale"
  chmod 700 "$work/run"
  export WINEPREFIX=$work/prefix
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
  export XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/run
  # Quiet, but for the one message of a new process that Wine cannot start: without a
  # preloader (Debian's wine64 has none), the address of the shared user data is now and then
  # taken when a process comes up, and it ends with status 1 saying only this (CreateProcess
  # then fails with ERROR_INTERNAL_ERROR; tests/support/process_start.h).
  export WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES="mscoree,mshtml="

  # An i686 build needs Wine's own 32-bit DLLs, which Debian's wine64 does not bring.
  if grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw-i686\.cmake$' "$build/CMakeCache.txt"; then
    QC_WINE_ARCH=i686
    WINEDLLPATH=$(bash "$qc_wine_here/wine-wow64.sh")
    export WINEDLLPATH
  elif grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw-x86_64\.cmake$' "$build/CMakeCache.txt"; then
    # shellcheck disable=SC2034  # read by the scripts that source this file
    QC_WINE_ARCH=x86_64
  fi

  # Wine takes the ANSI code page from the character type of the locale, and the encoding of the
  # host's file names from the same: a UTF-8 locale, compiled into the temporary folder so that
  # the machine's own locales stay as they are.
  localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" > "$work/localedef.log" 2>&1 ||
    { cat "$work/localedef.log" >&2; exit 1; }
  QC_WINE_IN_LOCALE=(env LOCPATH="$work/locale" LANG="$locale.UTF-8" LC_ALL="$locale.UTF-8")
  QC_WINE_RUN=("${QC_WINE_IN_LOCALE[@]}" "$QC_WINE")

  # The display comes before the prefix: Wine's desktop process, started with the prefix, keeps
  # the display it found then.
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5> "$work/display" 2> "$work/xvfb.log" &
  qc_wine_xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
}

# One server for the whole session, ended with it; then the prefix, and the environment that
# every program of the session sees.
qc_wine_session_boot() {
  "$QC_WINESERVER" -p
  "${QC_WINE_RUN[@]}" wineboot -i > "$WINEPREFIX.wineboot.log" 2>&1 ||
    { cat "$WINEPREFIX.wineboot.log" >&2; exit 1; }
  qc_wine_setenv TEMP "$(qc_wine_dos "$QC_WINE_WORK/tmp")"
  qc_wine_setenv TMP "$(qc_wine_dos "$QC_WINE_WORK/tmp")"
  # Programs without a console send qDebug to the debugger unless told otherwise.
  qc_wine_setenv QT_FORCE_STDERR_LOGGING 1
  qc_wine_setenv QT_LOGGING_RULES 'qt.qpa.*=false'
}

# The Windows path of a host path, on drive Z:.
qc_wine_dos() { echo "Z:${1//\//\\}"; }

# Wine hands no variable whose name begins with QT_ from the host to its programs; those go into
# the prefix's user environment, which every program started afterwards sees.
qc_wine_setenv() {
  "${QC_WINE_RUN[@]}" reg add 'HKCU\Environment' /v "$1" /t REG_SZ /d "$2" /f > /dev/null 2>&1
}

qc_wine_track() { qc_wine_pids+=("$1"); }

qc_wine_session_end() {
  local pid prefix
  # The session's prefix and any more that a caller made beside it in prefixes/.
  if [ -n "$QC_WINESERVER" ] && [ -n "$QC_WINE_WORK" ]; then
    for prefix in "$QC_WINE_WORK"/prefix "$QC_WINE_WORK"/prefixes/*; do
      [ -d "$prefix" ] || continue
      WINEPREFIX=$prefix "$QC_WINESERVER" -k > /dev/null 2>&1 || true
    done
  fi
  for pid in "${qc_wine_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  [ -n "$qc_wine_xvfb_pid" ] && { kill "$qc_wine_xvfb_pid" 2> /dev/null || true; }
  [ -n "$QC_WINE_WORK" ] && rm -rf "$QC_WINE_WORK"
  return 0
}
