#!/usr/bin/env bash
# Runs the test suite of a cross-build under wine64 through CTest (the toolchain file makes wine64
# the emulator of every test): an i686 build in wine64's WoW64 mode, an x86_64 one as it is.
#
#   bash scripts/windows/run-wine-tests.sh BUILD_DIR [ctest arguments...]
#   QC_WINE_LOCALE=en_US bash scripts/windows/run-wine-tests.sh BUILD_DIR [ctest arguments...]
#   bash scripts/windows/run-wine-tests.sh BUILD_DIR -j N [ctest arguments...]
#
# With -j N (or -jN, --parallel N) the tests run N at a time, each in a Wine prefix of its own:
# the session has N prefixes, each a user profile with its own server, and CTest hands every test
# one of them (its resource "wine", scripts/windows/wine-emulator.sh), so that no two tests
# running at once share the local application-data folder that their TestEnvironment empties.
#
# The Wine session is wine-session.sh's: a private WINEPREFIX, HOME and temporary folder, removed
# at the end, the Windows temporary folder on drive Z: so that the local service, which runs on
# the host side, sees the same files as the tests, a private Xvfb display, and the ANSI code page
# 936; QC_WINE_LOCALE=en_US gives a prefix whose code page is 1252 instead, for what must hold
# whatever the code page (file names outside it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
# shellcheck source=wine-session.sh
source "$here/wine-session.sh"
qc_wine_session_start "$build"
work=$QC_WINE_WORK

# The host programs the tests use as peers (the local service, the test CA script, openssl) are
# started on this side by the broker: Wine hands a Windows program neither the pipes nor the end
# of a host program it starts itself. Requests carry a token that only the prefix knows.
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' > "$work/broker-token")
python3 "$here/../../tests/support/host_broker.py" --port-file "$work/broker-port" \
  --token-file "$work/broker-token" &
qc_wine_track $!
for _ in $(seq 100); do
  [ -s "$work/broker-port" ] && break
  sleep 0.1
done
[ -s "$work/broker-port" ] || { echo "the host broker did not start" >&2; exit 1; }

# The prefix in WINEPREFIX, booted, with what every test of the run reads from its environment.
boot_prefix() {
  qc_wine_session_boot
  # The user profile of the private prefix belongs to the tests: TestEnvironment may empty the
  # programs' folders in its local application-data folder, which Windows gives no way to move.
  qc_wine_setenv QC_TEST_PRIVATE_PROFILE 1
  qc_wine_setenv QC_HOST_BROKER "127.0.0.1:$(cat "$work/broker-port")"
  qc_wine_setenv QC_HOST_BROKER_TOKEN "$(cat "$work/broker-token")"
  # Programs the tests copy elsewhere find Qt's platform plugin among the libraries.
  qc_wine_setenv QT_QPA_PLATFORM_PLUGIN_PATH "$(qc_wine_dos "$build/runtime/platforms")"
}

# How many tests run at once: CTest's own -j, --parallel.
parallel=1
previous=
for a in "$@"; do
  case "$previous" in -j|--parallel) parallel=$a ;; esac
  case "$a" in -j[0-9]*) parallel=${a#-j} ;; --parallel=*) parallel=${a#--parallel=} ;; esac
  previous=$a
done
case "$parallel" in
  ''|*[!0-9]*|0) echo "-j takes a number of tests to run at once, not '$parallel'" >&2; exit 2 ;;
esac
resources=()
if [ "$parallel" -eq 1 ]; then
  boot_prefix
else
  export QC_WINE_PREFIXES=$work/prefixes
  mkdir "$QC_WINE_PREFIXES"
  boots=()
  for ((i = 0; i < parallel; i++)); do
    mkdir "$QC_WINE_PREFIXES/$i"
    (WINEPREFIX=$QC_WINE_PREFIXES/$i boot_prefix) &
    boots+=($!)
  done
  for pid in "${boots[@]}"; do wait "$pid" || { echo "a Wine prefix did not boot" >&2; exit 1; }; done
  /usr/bin/python3 -c 'import json, sys
n = int(sys.argv[1])
print(json.dumps({"version": {"major": 1, "minor": 0},
                  "local": [{"wine": [{"id": str(i), "slots": 1} for i in range(n)]}]}))' \
    "$parallel" > "$work/resources.json"
  resources=(--resource-spec-file "$work/resources.json")
fi
# Wine ends a prefix's desktop process (explorer.exe /desktop) once no program of the prefix
# runs, and the next program to make a window waits for a new one: seconds on an idle machine,
# past a test's ten-second wait for Quillo.exe's window on a loaded one. A console that reads a
# pipe nobody writes to keeps each prefix's desktop up for the whole run.
mkfifo "$work/keep-desktop"
exec 7<> "$work/keep-desktop"
if [ "$parallel" -eq 1 ]; then keep=("$WINEPREFIX"); else keep=("$QC_WINE_PREFIXES"/*); fi
for prefix in "${keep[@]}"; do
  WINEPREFIX=$prefix "${QC_WINE_RUN[@]}" cmd.exe /k <&7 > /dev/null 2>&1 &
  qc_wine_track $!
done

# The getaddrinfo shim that makes names under ".slow.test" hang (tests/support/slow_resolver.h),
# built for the host and preloaded into every Wine process of the run: Wine's name lookups call
# the host's getaddrinfo. Each process's own hanging lookups go to one record file.
cc -shared -fPIC -O2 -fvisibility=hidden -o "$work/libqc_slow_resolver.so" \
  "$here/../../tests/support/slow_resolver.c" -ldl

run_ctest() {
  LD_PRELOAD=$work/libqc_slow_resolver.so SLOW_RESOLVER_RECORD=$work/tmp/lookups \
    "${QC_WINE_IN_LOCALE[@]}" ctest --test-dir "$build" --output-on-failure --timeout 600 \
    "${resources[@]}" "$@" 7<&-
}
status=0
run_ctest --output-log "$work/ctest.log" "$@" || status=$?
# Under Wine a test process now and then dies of a race of Wine's thread pool in Qt's process
# watching (wine-pool-crashes.py). When that is all that failed, those tests run once more, and
# the lane says so; any other failure stands.
if [ "$status" -ne 0 ] && [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
  mapfile -t failed < <(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log")
  mapfile -t crashed < <(/usr/bin/python3 "$here/wine-pool-crashes.py" "$work/ctest.log" \
                           "$build/runtime/Qt5Core.dll" "${failed[@]}")
  if [ "${#failed[@]}" -gt 0 ] && [ "${#crashed[@]}" -eq "${#failed[@]}" ]; then
    echo "Wine's thread-pool race crashed ${crashed[*]} in Qt's wait callback in Qt5Core.dll" \
      "($(/usr/bin/python3 "$here/wine-pool-crashes.py" --callback "$build/runtime/Qt5Core.dll")); once more:"
    status=0
    run_ctest --rerun-failed || status=$?
    [ "$status" -ne 0 ] || echo "run again after Wine's thread-pool crash and passed: ${crashed[*]}"
  fi
fi
exit "$status"
