#!/usr/bin/env bash
# Builds what ships for 32-bit Windows, without the tests, and leaves the release zip and its
# symbols zip:
#
#   bash scripts/windows/release.sh [OUTDIR]      # default: build-packages
#
# It installs the host packages it needs, builds the i686 libraries (or takes them from the
# cache, scripts/windows/build-deps.sh), builds the programs that ship (the build's manifest,
# bin/shipped.json, names them) in a build folder of its own, build-release-win32/, and packs
# them (scripts/windows/package.sh).
#
# Two runs from clones of one commit give the same zips, byte for byte, wherever the clones
# are and whenever they run: the programs' PE time stamps and the zip entries' times are the
# commit's time (SOURCE_DATE_EPOCH, which Debian's MinGW-w64 linker honours), the build paths are
# mapped out of the programs (-ffile-prefix-map, CMakeLists.txt), and the libraries are the
# cache's, the same for every run on a machine. A tree with uncommitted changes still packs, with
# a warning: its zip is not the commit's.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)
outdir=${1:-build-packages}
# shellcheck source=common.sh
source scripts/windows/common.sh

bash scripts/windows/install-host.sh
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  qc_log "warning: the tree has uncommitted changes; this zip is not the commit's"
fi

build="build-release-win32"
mkdir -p "$build"
bash scripts/windows/build-deps.sh --fetch
bash scripts/windows/build-deps.sh i686 --env "$build/deps.env"
# shellcheck disable=SC1091
source "$build/deps.env"
qc_link_deps "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/mingw-i686.cmake" \
  -DQC_WIN_DEPS="$QC_WIN_DEPS" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQC_WITH_QT=ON \
  -DQC_BUILD_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
qc_unlink_shipped "$build"
targets=$(qc_shipped "$build" targets)
# shellcheck disable=SC2086 # one target a word
cmake --build "$build" -j "$QC_WIN_JOBS" --target $targets
bash scripts/windows/package.sh "$build" "$outdir"
