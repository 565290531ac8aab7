#!/usr/bin/env bash
# Installs the Debian packages the Windows cross-build and its Wine lane use: the i686 MinGW-w64
# compilers (their -posix variants are the ones used; the deploy check's self-test builds with
# them on every machine), the x86_64 ones where the lane builds for x86_64 (common.sh,
# qc_win_target), Wine, Xvfb, the build
# tools of the dependencies, and what checks and packs the deploy folders (python3-pefile for
# check-deploy.py, zip and unzip for package.sh); through ../install-packages.sh: as root or
# through sudo, and at once when all are there.
set -euo pipefail
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine64 xvfb xauth locales
  build-essential cmake ninja-build pkg-config perl python3 make patch xz-utils dpkg-dev nasm
  autoconf automake libtool autopoint gettext
  python3 python3-cryptography openssl
  python3-pefile zip unzip
  faketime procps
)
target=$(qc_win_target)
if [ "$target" = x86_64 ]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
fi

exec bash "$(dirname "$0")/../install-packages.sh" "${packages[@]}"
