#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in build-fuzz and runs each
# for a bounded time on a copy of its seed corpus (nothing is written into the tree).
#
#   scripts/fuzz.sh [seconds-per-target]     (default 45)
#
# Fails when a target finds a crash, a hang (an input running longer than the per-input time
# limit), a leak or a memory blow-up; the inputs that did it are kept in build-fuzz/findings/
# and can be replayed with build-fuzz/fuzz/bin/<target> <file>. Set QC_FUZZ_TARGETS to run
# only some targets (space-separated names).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
INSTALL_FUZZ_TOOLS=1 bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
build="build-fuzz"

all_targets=(push_answer_fuzzer copydata_frame_fuzzer settings_fuzzer dump_names_fuzzer
             debuglog_path_fuzzer lindro_fuzzer)
read -r -a targets <<< "${QC_FUZZ_TARGETS:-${all_targets[*]}}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQC_FUZZ=ON \
  -DQC_BUILD_TESTS=OFF -DQC_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"

# Per-input time limit (hangs) in seconds, and the memory a target may use in all.
timeout_for() { case $1 in lindro_fuzzer) echo 60 ;; *) echo 10 ;; esac; }
rss_limit_mb=2048
# Targets whose input passes through a library with a known leak (fuzz/lsan.supp): full
# allocation stacks, so that the suppression matches the library's function and nothing else.
asan_extra_for() {
  case $1 in push_answer_fuzzer | lindro_fuzzer) echo ":fast_unwind_on_malloc=0" ;; *) echo "" ;; esac
}

failed=()
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/tmp/$target"
  cp -r "fuzz/corpus/$target/." "$corpus/"
  log="$work/$target.log"
  echo "== $target: ${seconds}s"
  status=0
  TMPDIR="$work/tmp/$target" \
  ASAN_OPTIONS="log_path=$work/$target.sanitizer$(asan_extra_for "$target")" \
  LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="log_path=$work/$target.sanitizer:print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/bin/$target" "$corpus" -max_total_time="$seconds" \
      -timeout="$(timeout_for "$target")" -rss_limit_mb="$rss_limit_mb" \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 > "$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "!! $target failed (exit $status)"
    tail -n 40 "$log"
    cat "$work/$target.sanitizer".* 2>/dev/null | head -n 80 || true
    ls -l "$findings/$target-"* 2> /dev/null || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $findings)"
  exit 1
fi
echo "fuzzing: all ${#targets[@]} targets ran ${seconds}s each without a finding"
