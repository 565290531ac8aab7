#!/usr/bin/env bash
# Runs the test suite of a cross-build under wine64 through CTest (the toolchain file makes wine64
# the emulator of every test): an i686 build in wine64's WoW64 mode, an x86_64 one as it is.
#
#   bash scripts/windows/run-wine-tests.sh BUILD_DIR [ctest arguments...]
#   QC_WINE_LOCALE=en_US bash scripts/windows/run-wine-tests.sh BUILD_DIR [ctest arguments...]
#
# Everything Wine keeps lives in a temporary folder removed at the end: a private WINEPREFIX,
# HOME and temporary folder. The Windows temporary folder lies on drive Z: so that the local
# service, which runs on the host side, sees the same files as the tests. The display is a
# private Xvfb server (top-level windows need one), and the system's ANSI code page is 936, as
# on the systems the programs are made for; QC_WINE_LOCALE=en_US gives a prefix whose code page
# is 1252 instead, for what must hold whatever the code page (file names outside it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wine" ] || { echo "wine64 is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/qc-wine.XXXXXX)
mkdir -p "$work/home" "$work/run" "$work/tmp" "$work/prefix" "$work/locale"
chmod 700 "$work/run"
export WINEPREFIX=$work/prefix
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/run
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# An i686 build needs Wine's own 32-bit DLLs, which Debian's wine64 does not bring (wine-wow64.sh).
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw-i686\.cmake$' "$build/CMakeCache.txt"; then
  WINEDLLPATH=$(bash "$here/wine-wow64.sh")
  export WINEDLLPATH
fi
# Wine takes the ANSI code page from the character type of the locale, and the encoding of the
# host's file names from the same: a UTF-8 locale (Chinese unless told otherwise), compiled into
# the temporary folder so that the machine's own locales stay as they are.
locale=${QC_WINE_LOCALE:-zh_CN}
case "$locale" in
  zh_CN|en_US) ;;
  *) echo "QC_WINE_LOCALE: zh_CN or en_US" >&2; exit 2 ;;
esac
localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" > "$work/localedef.log" 2>&1 ||
  { cat "$work/localedef.log" >&2; exit 1; }
in_locale=(env LOCPATH="$work/locale" LANG="$locale.UTF-8" LC_ALL="$locale.UTF-8")

xvfb_pid=
broker_pid=
cleanup() {
  "$wineserver" -k > /dev/null 2>&1 || true
  [ -n "$broker_pid" ] && kill "$broker_pid" 2> /dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The display comes first: Wine's desktop process, started with the prefix, keeps the display
# it found then.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# The host programs the tests use as peers (the local service, the test CA script, openssl) are
# started on this side by the broker: Wine hands a Windows program neither the pipes nor the end
# of a host program it starts itself. Requests carry a token that only the prefix knows.
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' > "$work/broker-token")
python3 "$here/../../tests/support/host_broker.py" --port-file "$work/broker-port" \
  --token-file "$work/broker-token" &
broker_pid=$!
for _ in $(seq 100); do
  [ -s "$work/broker-port" ] && break
  sleep 0.1
done
[ -s "$work/broker-port" ] || { echo "the host broker did not start" >&2; exit 1; }

# One server for the whole run, ended by cleanup.
"$wineserver" -p
"${in_locale[@]}" "$wine" wineboot -i > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
dos() { echo "Z:${1//\//\\}"; }
# Wine hands no variable whose name begins with QT_ from the host to its programs; those go
# into the prefix's user environment, as do the temporary folders.
setenv() { "${in_locale[@]}" "$wine" reg add 'HKCU\Environment' /v "$1" /t REG_SZ /d "$2" /f > /dev/null 2>&1; }
setenv TEMP "$(dos "$work/tmp")"
setenv TMP "$(dos "$work/tmp")"
# Programs without a console send qDebug and test results to the debugger unless told otherwise.
setenv QT_FORCE_STDERR_LOGGING 1
setenv QT_LOGGING_RULES 'qt.qpa.*=false'
# The user profile of the private prefix belongs to the tests: TestEnvironment may empty the
# programs' folders in its local application-data folder, which Windows gives no way to move.
setenv QC_TEST_PRIVATE_PROFILE 1
setenv QC_HOST_BROKER "127.0.0.1:$(cat "$work/broker-port")"
setenv QC_HOST_BROKER_TOKEN "$(cat "$work/broker-token")"
# Programs the tests copy elsewhere find Qt's platform plugin among the libraries.
setenv QT_QPA_PLATFORM_PLUGIN_PATH "$(dos "$build/runtime/platforms")"

# The getaddrinfo shim that makes names under ".slow.test" hang (tests/support/slow_resolver.h),
# built for the host and preloaded into every Wine process of the run: Wine's name lookups call
# the host's getaddrinfo. Each process's own hanging lookups go to one record file.
cc -shared -fPIC -O2 -fvisibility=hidden -o "$work/libqc_slow_resolver.so" \
  "$here/../../tests/support/slow_resolver.c" -ldl

LD_PRELOAD=$work/libqc_slow_resolver.so SLOW_RESOLVER_RECORD=$work/tmp/lookups \
  "${in_locale[@]}" ctest --test-dir "$build" --output-on-failure --timeout 600 "$@"
