#!/usr/bin/env bash
# Runs the test suite of an x86_64 cross-build under wine64 through CTest (the toolchain file
# makes wine64 the emulator of every test):
#
#   bash scripts/windows/run-wine-tests.sh BUILD_DIR [ctest arguments...]
#
# Everything Wine keeps lives in a temporary folder removed at the end: a private WINEPREFIX,
# HOME and temporary folder. The Windows temporary folder lies on drive Z: so that the local
# service, which runs on the host side, sees the same files as the tests. The display is a
# private Xvfb server (top-level windows need one), and the system's ANSI code page is 936, as
# on the systems the programs are made for.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wine" ] || { echo "wine64 is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/qc-wine.XXXXXX)
export WINEPREFIX=$work/prefix
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/run
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/tmp"
chmod 700 "$XDG_RUNTIME_DIR"

cleanup() {
  "$wineserver" -k > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$wine" wineboot -i > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
dos_tmp="Z:${work//\//\\}\\tmp"
for name in TEMP TMP; do
  "$wine" reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$dos_tmp" /f > /dev/null 2>&1
done
# One server for the whole run, ended by cleanup.
"$wineserver" -p

xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$build" --output-on-failure --timeout 600 "$@"
