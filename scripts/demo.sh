#!/usr/bin/env bash
# Installs what is needed, builds, and runs the end-to-end demo on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
exec bash tools/demo/run-demo.sh build
