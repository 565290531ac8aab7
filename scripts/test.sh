#!/usr/bin/env bash
# Installs what is needed, builds twice (plain, and with AddressSanitizer + UBSan) and runs the
# whole suite through CTest in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs")
}

run_suite build
# Both builds run every benchmark's quick form (the CTest label "bench"), which judges no time,
# so the sanitizers watch the benchmarks' own code too. Leaks in Qt's own plugins are not ours.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize -DQC_SANITIZE=ON
