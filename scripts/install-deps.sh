#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the demo and the benchmarks use.
# Works as root and, for an ordinary user, through sudo. When every package is already
# installed it returns at once without touching the package lists.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5network5 libqt5test5
  libssl-dev openssl libcurl4-openssl-dev
  libzbar-dev zbar-tools
  libopencv-core-dev libopencv-imgcodecs-dev
  python3 python3-cryptography
  curl time
)
# Only for the fuzz targets (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes.
if [ "${INSTALL_FUZZ_TOOLS:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev llvm)
fi
# Only for regenerating the barcode fixtures and for the benchmarks, not for building or testing.
if [ "${INSTALL_FIXTURE_TOOLS:-0}" = 1 ]; then
  packages+=(zint qrencode imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
