#!/usr/bin/env bash
# Lindro.exe (i686, as it ships) under wine64 in its WoW64 mode beside Lindro on Linux, on large PNG and JPEG images: the decoding time
# of each (median wall time on the large image less the median on a tiny one, which is the
# start-up), and their ratio. Run by hand after both builds:
#
#   bash bench/lindro/lindro_windows_bench.sh [--quick] [LINUX_LINDRO] [WINDOWS_LINDRO_EXE] [RUNS]
#
# --quick (the Wine lane runs it so): one run each on fixtures instead of the generated images,
# no ImageMagick needed, the ratio not judged; without a Linux Lindro it times Lindro.exe alone.
# Either way it fails (exit 1) when a scan fails or the two programs' results differ. In a full
# run it also fails when Lindro.exe's decoding takes more than 1.15 times Linux's.
#
# defaults: build/bin/Lindro, build-win32/bin/Lindro.exe, 5 runs. Needs ImageMagick and wine64;
# for an i686 program, Wine's 32-bit DLLs come from scripts/windows/wine-wow64.sh (on a machine
# that runs no 32-bit code, name build-win64/bin/Lindro.exe instead). Wine runs the program's own code
# natively, so the ratio is that of the two builds (32-bit against 64-bit code, and each one's
# libraries).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
quick=0
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
fi
linux=${1:-$repo/build/bin/Lindro}
windows=${2:-$repo/build-win32/bin/Lindro.exe}
runs=${3:-5}
[ "$quick" = 1 ] && runs=1
[ -x "$linux" ] || { [ "$quick" = 1 ] && echo "no Linux Lindro at $linux: Lindro.exe alone" && linux=; }
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
work=$(mktemp -d /tmp/lindro-wbench.XXXXXX)
trap '"$(dirname "$wine")/wineserver" -k > /dev/null 2>&1 || wineserver -k > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The PE header's machine field (0x14c: i386) says whether WoW64 is needed.
pe=$(od -An -tu4 -j60 -N4 "$windows" | tr -d ' ')
if [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$windows" | tr -d ' ')" = 014c ]; then
  WINEDLLPATH=$(bash "$repo/scripts/windows/wine-wow64.sh")
  export WINEDLLPATH
fi
mkdir -p "$HOME"
"$wine" wineboot -i > /dev/null 2>&1

# 4000 x 3000 pixels of fractal noise with a QR code in it: a photograph-like load for both
# readers, and one code for zbar to find. The quick run takes fixtures with codes in them.
fixtures=$repo/tests/lindro/fixtures
cp "$fixtures/qrcode.png" "$work/tiny.png"
if [ "$quick" = 1 ]; then
  cp "$fixtures/three-codes.png" "$work/big.png"
  cp "$fixtures/colour.jpg" "$work/big.jpg"
else
  convert -seed 7 -size 4000x3000 plasma:grey50-grey80 -colorspace Gray \
    \( "$fixtures/qrcode.png" -scale 800% \) -geometry +1200+800 -composite "$work/big.png"
  convert "$work/big.png" -quality 92 "$work/big.jpg"
fi

# median_ms COMMAND...: median wall time of RUNS runs, in milliseconds.
median_ms() {
  local times=() i t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" > /dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

failed=0
# scan IMAGE: both programs' results, which must be a scan (exit code 0) and the same.
scan() {
  local win lin
  win=$("$wine" "$windows" "Z:$work/$1" | tr -d '\r') || { echo "FAIL: Lindro.exe could not scan $1"; failed=1; }
  echo "Lindro.exe on $1: $win"
  [ -n "$linux" ] || return 0
  lin=$("$linux" "$work/$1") || { echo "FAIL: Lindro could not scan $1"; failed=1; }
  [ "$lin" = "$win" ] || { echo "FAIL: Lindro on $1 found otherwise: $lin"; failed=1; }
}

"$wine" "$windows" "Z:$work/tiny.png" > /dev/null 2>&1 || true  # warm the prefix
printf '%-8s %14s %14s %16s %16s %8s\n' image "Linux ms" "Windows ms" "Linux decode" "Windows decode" ratio
lin0=-
[ -n "$linux" ] && lin0=$(median_ms "$linux" "$work/tiny.png")
win0=$(median_ms "$wine" "$windows" "Z:$work/tiny.png")
printf '%-8s %14s %14s %16s %16s %8s\n' tiny "$lin0" "$win0" - - -
for image in big.png big.jpg; do
  win=$(median_ms "$wine" "$windows" "Z:$work/$image")
  if [ -z "$linux" ]; then
    printf '%-8s %14s %14s %16s %16s %8s\n' "$image" - "$win" - "$((win - win0))" -
    continue
  fi
  lin=$(median_ms "$linux" "$work/$image")
  ratio=$(awk -v l=$((lin - lin0)) -v w=$((win - win0)) 'BEGIN {printf "%.2f", (l > 0 ? w / l : 0)}')
  printf '%-8s %14s %14s %16s %16s %8s\n' "$image" "$lin" "$win" "$((lin - lin0))" "$((win - win0))" "$ratio"
  if [ "$quick" = 0 ] && ! awk -v r="$ratio" 'BEGIN {exit !(r > 0 && r <= 1.15)}'; then
    echo "FAIL: Lindro.exe decodes $image in $ratio times Linux's time (at most 1.15)"
    failed=1
  fi
done
for image in tiny.png big.png big.jpg; do scan "$image"; done
if [ "$failed" = 1 ]; then
  echo "verdict: FAIL"
  exit 1
fi
if [ "$quick" = 1 ]; then echo "verdict: quick run, targets not judged"; else echo "verdict: pass"; fi
