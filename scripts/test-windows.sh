#!/usr/bin/env bash
# The Windows lane: installs what it needs, builds the dependencies from Debian's source packages
# (cached outside the tree, see scripts/windows/build-deps.sh), cross-builds the project with its
# tests, makes that a complete deploy folder, checks it, and runs the whole test suite under
# wine64 with a private WINEPREFIX and an Xvfb display.
#
#   bash scripts/test-windows.sh [--no-tests] [--deps-only]
#
# Its target is i686, what ships, where this machine runs 32-bit code: the build goes to
# build-win32, its release zip is packed, and the suite runs in wine64's WoW64 mode. Where it
# does not (scripts/windows/common.sh, qc_win_target), the target is x86_64 in build-win64 and
# the suite runs natively under wine64, without the i686 build, its checks and its zip; the
# lane's first and last lines say which. QC_WIN_TARGET=x86_64 takes that path anywhere.
#
# --deps-only stops once the dependencies are built (CI starts the lane that way in the
# background, beside the Linux lanes, and runs it in full afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
run_tests=1
deps_only=0
for a in "$@"; do
  case "$a" in
    --no-tests) run_tests=0 ;;
    --deps-only) deps_only=1 ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
  esac
done
# shellcheck source=windows/common.sh
source scripts/windows/common.sh
jobs=${QC_WIN_JOBS}
lane_start=$(date +%s)
target=$(qc_win_target)
target_line=$(qc_win_target_line "$target")
qc_log "$target_line"

bash scripts/windows/install-host.sh

launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# deps ARCH DIR: the dependencies of ARCH, their prefixes written to DIR/deps.env.
deps() {
  local arch=$1 dir=$2 t0
  mkdir -p "$dir"
  t0=$(date +%s)
  bash scripts/windows/build-deps.sh "$arch" --env "$dir/deps.env"
  qc_log "$arch dependencies ready in $(( $(date +%s) - t0 )) s"
}

# cross_build ARCH BUILD_DIR: the project with its tests against the dependencies in
# BUILD_DIR/deps.env.
cross_build() {
  local arch=$1 dir=$2
  # A tree configured by an older lane (without Qt or without the tests) starts afresh.
  if [ -f "$dir/CMakeCache.txt" ] && { ! grep -qx "QC_BUILD_TESTS:BOOL=ON" "$dir/CMakeCache.txt" ||
                                        ! grep -qx "QC_WITH_QT:BOOL=ON" "$dir/CMakeCache.txt"; }; then
    find "$dir" -mindepth 1 -maxdepth 1 ! -name deps.env -exec rm -rf {} +
  fi
  local t0
  t0=$(date +%s)
  # shellcheck disable=SC1090,SC1091
  source "$dir/deps.env"
  qc_link_deps "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/mingw-$arch.cmake" \
    -DQC_WIN_DEPS="$QC_WIN_DEPS" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQC_WITH_QT=ON \
    -DQC_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}"
  qc_unlink_shipped "$dir"
  cmake --build "$dir" -j "$jobs"
  # Every DLL a program or a test needs goes beside it; the deploy folder must run as it is.
  local dll_dirs=() p
  IFS=';' read -r -a prefixes <<< "$QC_WIN_DEPS"
  for p in "${prefixes[@]}"; do dll_dirs+=("$p/bin"); done
  /usr/bin/python3 scripts/windows/deploy.py "$arch" "$dir/bin" --runtime "$dir/runtime" "${dll_dirs[@]}"
  # The tests import more of Qt (Test, Network) than the programs do; the runtime folder that
  # the lane puts on their search path must hold that too.
  if [ -d "$dir/tests/bin" ]; then
    /usr/bin/python3 scripts/windows/deploy.py "$arch" "$dir/tests/bin" --runtime "$dir/runtime" "${dll_dirs[@]}"
  fi
  qc_log "$arch build in $dir done in $(( $(date +%s) - t0 )) s"
}

# The programs carry the commit's time as their PE time stamp, as the release build's do, and
# are linked anew for it (cross_build).
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
bash scripts/windows/build-deps.sh --fetch
build_dir=build-win32
[ "$target" = x86_64 ] && build_dir=build-win64
deps "$target" "$build_dir"
[ "$deps_only" = 1 ] && exit 0
cross_build "$target" "$build_dir"
# The deploy folder as Windows 7 to 11 see it (machine, subsystem, large-address awareness,
# manifest, version information, exports, every import found in the folder or among Windows 7's
# own DLLs); the self-test first shows that the check still catches what it should. Debian's
# python3, which has python3-pefile, whatever python3 comes first in PATH.
/usr/bin/python3 tests/windows_lane/tst_check_deploy.py
/usr/bin/python3 scripts/windows/check-deploy.py --manifest "$build_dir/bin/shipped.json" \
  "$target=$build_dir/bin"
# What ships, only for i686: the release command's zips (its own build, without the tests),
# checked as they unpack, and the tested build packed the same way, which must give the same
# bytes: the zip holds the programs that the suite tests.
release_zip=
if [ "$target" = i686 ]; then
  release_zip=build-packages/$(qc_shipped "$build_dir" package).zip
  rm -f "$release_zip" "build-packages/$(qc_shipped "$build_dir" symbols-package).zip"
  bash scripts/windows/release.sh build-packages
  rm -rf "$build_dir/package"
  bash scripts/windows/package.sh "$build_dir" "$build_dir/package"
  for zip in "$build_dir"/package/*.zip; do
    if ! cmp -s "$zip" "build-packages/$(basename "$zip")"; then
      diff <(unzip -v "$zip" | awk '{print $7, $8}') \
           <(unzip -v "build-packages/$(basename "$zip")" | awk '{print $7, $8}') >&2 || true
      qc_die "$(basename "$zip") of the release build differs from the tested build's"
    fi
  done
  qc_log "the release zips hold the tested programs: $(cd build-packages && sha256sum ./*.zip | tr '\n' ' ')"
fi

if [ "$run_tests" = 1 ]; then
  # The zip unpacked over a folder that holds only what the desktop application's folder does,
  # and the three programs run from there; Lindro.exe also alone with zbar's DLL.
  [ -n "$release_zip" ] && bash scripts/windows/host-folder-run.sh "$build_dir" "$release_zip"
  bash scripts/windows/run-wine-tests.sh "$build_dir" -j "$QC_WINE_JOBS"
  # The suites whose rows depend on the code page (label code_page, tests/CMakeLists.txt) again
  # on a system whose code page is 1252: the debug log's path, made in code page 936, must still
  # be opened and renamed through the wide API, and code page 936 must stay 936 where it is not
  # the system's.
  QC_WINE_LOCALE=en_US bash scripts/windows/run-wine-tests.sh "$build_dir" -j "$QC_WINE_JOBS" \
    -L code_page
  # Lindro.exe's benchmark, briefly: its whole path once, beside the Linux lanes' Lindro where
  # there is one. It fails only on a scan that failed or that the two programs see otherwise.
  bash bench/lindro/lindro_windows_bench.sh --quick build/bin/Lindro "$build_dir/bin/Lindro.exe"
fi
qc_log "Windows lane done in $(( $(date +%s) - lane_start )) s. $target_line"
