#!/usr/bin/env bash
# The Windows lane: installs what it needs, builds the dependencies for both MinGW-w64 targets
# from Debian's source packages (cached outside the tree, see scripts/windows/build-deps.sh),
# cross-builds the project into build-win64/bin (x86_64) and build-win32/bin (i686), makes both
# deploy folders complete, and runs the Windows test suite on the x86_64 build under wine64 with
# a private WINEPREFIX and an Xvfb display.
#
#   bash scripts/test-windows.sh [--full-i686] [--no-tests]
#
# Without --full-i686 the i686 build is only what needs no Qt (platform layer, debug log,
# Lindro with zbar and OpenCV): Qt for a second target does not fit CI's time. --full-i686 builds
# the whole i686 deploy folder, Qt included. This machine cannot run 32-bit programs, so the i686
# build is linked and its imports checked, not run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
full_i686=0
run_tests=1
for a in "$@"; do
  case "$a" in
    --full-i686) full_i686=1 ;;
    --no-tests) run_tests=0 ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
  esac
done
# shellcheck source=windows/common.sh
source scripts/windows/common.sh
jobs=${QC_WIN_JOBS}
lane_start=$(date +%s)

bash scripts/windows/install-host.sh

launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# cross_build ARCH BUILD_DIR [--no-qt]
cross_build() {
  local arch=$1 dir=$2 qt=${3:-}
  local with_qt=ON
  [ "$qt" = --no-qt ] && with_qt=OFF
  # A tree built the other way holds programs that this build no longer makes, whose libraries
  # the deploy step would then look for in vain: it starts afresh.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx "QC_WITH_QT:BOOL=$with_qt" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  local t0
  t0=$(date +%s)
  bash scripts/windows/build-deps.sh "$arch" $qt --env "$dir/deps.env"
  qc_log "$arch dependencies ready in $(( $(date +%s) - t0 )) s"
  # shellcheck disable=SC1090,SC1091
  source "$dir/deps.env"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/mingw-$arch.cmake" \
    -DQC_WIN_DEPS="$QC_WIN_DEPS" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQC_WITH_QT=$with_qt \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}"
  cmake --build "$dir" -j "$jobs"
  # Every DLL a program or a test needs goes beside it; the deploy folder must run as it is.
  local dll_dirs=() p
  IFS=';' read -r -a prefixes <<< "$QC_WIN_DEPS"
  for p in "${prefixes[@]}"; do dll_dirs+=("$p/bin"); done
  bash scripts/windows/deploy.sh "$arch" "$dir/bin" --runtime "$dir/runtime" "${dll_dirs[@]}"
  # The tests import more of Qt (Test, Network) than the programs do; the runtime folder that
  # the lane puts on their search path must hold that too.
  if [ -d "$dir/tests/bin" ]; then
    bash scripts/windows/deploy.sh "$arch" "$dir/tests/bin" --runtime "$dir/runtime" "${dll_dirs[@]}"
  fi
  qc_log "$arch build in $dir done in $(( $(date +%s) - t0 )) s"
}

cross_build x86_64 build-win64
if [ "$full_i686" = 1 ]; then
  cross_build i686 build-win32
else
  cross_build i686 build-win32 --no-qt
fi

if [ "$run_tests" = 1 ]; then
  bash scripts/windows/run-wine-tests.sh build-win64
fi
qc_log "Windows lane done in $(( $(date +%s) - lane_start )) s"
