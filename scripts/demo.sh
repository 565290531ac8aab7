#!/usr/bin/env bash
# Installs what is needed, builds what the demo runs, and runs the end-to-end demo on this machine.
#
# The demo runs the three programs, the two module stand-ins and the Quillo.exe stand-in, so the
# tests and the benchmarks are left out of the build. That build has a folder of its own,
# build-demo: configured into `build`, the options would stay in its cache, and a later
# `cmake -S . -B build` (scripts/test.sh, or by hand) would keep building no tests without a word.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQC_BUILD_TESTS=OFF -DQC_BUILD_BENCH=OFF
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)"
exec bash tools/demo/run-demo.sh build-demo
