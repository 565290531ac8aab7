#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the demo and the benchmarks use
# (through install-packages.sh: as root or through sudo, and at once when all are there).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5network5 libqt5test5
  libssl-dev openssl libcurl4-openssl-dev
  libzbar-dev zbar-tools
  libopencv-core-dev libopencv-imgcodecs-dev
  python3 python3-cryptography
  curl time faketime procps
  shellcheck pyflakes3
)
# Only for the fuzz targets (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes.
if [ "${INSTALL_FUZZ_TOOLS:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev llvm)
fi
# Only for regenerating the barcode fixtures and for the benchmarks, not for building or testing.
if [ "${INSTALL_FIXTURE_TOOLS:-0}" = 1 ]; then
  packages+=(zint qrencode imagemagick)
fi

exec bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
