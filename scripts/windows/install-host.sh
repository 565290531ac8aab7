#!/usr/bin/env bash
# Installs the Debian packages the Windows cross-build and its Wine lane use: the i686 MinGW-w64
# compilers (their -posix variants are the ones used), Wine, Xvfb, the build
# tools of the dependencies, and what checks and packs the deploy folders (python3-pefile for
# check-deploy.py, zip and unzip for package.sh); through ../install-packages.sh: as root or
# through sudo, and at once when all are there.
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine64 xvfb xauth locales
  build-essential cmake ninja-build pkg-config perl python3 make patch xz-utils dpkg-dev nasm
  autoconf automake libtool autopoint gettext
  python3 python3-cryptography openssl
  python3-pefile zip unzip
  faketime
)

exec bash "$(dirname "$0")/../install-packages.sh" "${packages[@]}"
