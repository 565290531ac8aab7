#!/usr/bin/env bash
# Installs the Debian packages the Windows cross-build and its Wine lane use: the MinGW-w64
# compilers for both targets (their -posix variants are the ones used), Wine, Xvfb and the build
# tools of the dependencies. Works as root and, for an ordinary user, through sudo. Returns at
# once when everything is installed.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine64 xvfb xauth locales
  build-essential cmake ninja-build pkg-config perl python3 make patch xz-utils dpkg-dev
  autoconf automake libtool autopoint gettext
  python3 python3-cryptography openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
