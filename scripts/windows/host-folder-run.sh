#!/usr/bin/env bash
# Runs the release zip as vendors install it: unpacked into the desktop application's own folder,
# whose Qt, MinGW runtime, modules and settings the programs then use.
#
#   bash scripts/windows/host-folder-run.sh BUILD_DIR ZIP
#
# Makes BUILD_DIR/host-folder from the host's part alone of BUILD_DIR/bin (host-folder.py),
# checks that the zip unpacks over it without replacing any of its files (check-deploy.py
# --package --zip), unpacks it there, and runs the host-folder suite (tests/hostfolder) on it
# under Wine (run-wine-tests.sh), which fails where a program does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR ZIP" >&2; exit 2; }
build=$(cd "$1" && pwd)
zip=$2
host=$build/host-folder
unpacked=$build/host-folder-zip
rm -rf "$host" "$unpacked"
/usr/bin/python3 "$here/host-folder.py" "$build/bin" "$host"
/usr/bin/python3 "$here/check-deploy.py" --manifest "$build/bin/shipped.json" --package \
  --zip "$zip" --unpack-over "$host"
unzip -q "$zip" -d "$unpacked"
cp -R "$unpacked"/*/. "$host/"
# Drive Z: is the host's root under Wine.
QC_HOST_FOLDER="Z:$host" bash "$here/run-wine-tests.sh" "$build" -R '^hostfolder_run$' --verbose
