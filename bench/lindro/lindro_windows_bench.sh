#!/usr/bin/env bash
# Lindro.exe (i686, as it ships) under wine64 in its WoW64 mode beside Lindro on Linux, on large PNG and JPEG images: the decoding time
# of each (median wall time on the large image less the median on a tiny one, which is the
# start-up), and their ratio. Run by hand after both builds:
#
#   bash bench/lindro/lindro_windows_bench.sh [LINUX_LINDRO] [WINDOWS_LINDRO_EXE] [RUNS]
#
# defaults: build/bin/Lindro, build-win32/bin/Lindro.exe, 5 runs. Needs ImageMagick and wine64;
# for an i686 program, Wine's 32-bit DLLs come from scripts/windows/wine-wow64.sh (on a machine
# that runs no 32-bit code, name build-win64/bin/Lindro.exe instead). Wine runs the program's own code
# natively, so the ratio is that of the two builds (32-bit against 64-bit code, and each one's
# libraries).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
linux=${1:-$repo/build/bin/Lindro}
windows=${2:-$repo/build-win32/bin/Lindro.exe}
runs=${3:-5}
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
# readers, and one code for zbar to find.
fixtures=$repo/tests/lindro/fixtures
convert -seed 7 -size 4000x3000 plasma:grey50-grey80 -colorspace Gray \
  \( "$fixtures/qrcode.png" -scale 800% \) -geometry +1200+800 -composite "$work/big.png"
convert "$work/big.png" -quality 92 "$work/big.jpg"
cp "$fixtures/qrcode.png" "$work/tiny.png"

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

"$wine" "$windows" "Z:$work/tiny.png" > /dev/null 2>&1 || true  # warm the prefix
printf '%-8s %14s %14s %16s %16s %8s\n' image "Linux ms" "Windows ms" "Linux decode" "Windows decode" ratio
lin0=$(median_ms "$linux" "$work/tiny.png")
win0=$(median_ms "$wine" "$windows" "Z:$work/tiny.png")
printf '%-8s %14s %14s %16s %16s %8s\n' tiny "$lin0" "$win0" - - -
for image in big.png big.jpg; do
  lin=$(median_ms "$linux" "$work/$image")
  win=$(median_ms "$wine" "$windows" "Z:$work/$image")
  printf '%-8s %14s %14s %16s %16s %8s\n' "$image" "$lin" "$win" "$((lin - lin0))" "$((win - win0))" \
    "$(awk -v l=$((lin - lin0)) -v w=$((win - win0)) 'BEGIN {printf "%.2f", w / l}')"
done
echo "Both scans of big.png:"
"$linux" "$work/big.png"; echo
"$wine" "$windows" "Z:$work/big.png" | tr -d '\r'; echo
