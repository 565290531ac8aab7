#!/usr/bin/env bash
# Makes the installed wine64 able to run 32-bit Windows programs, and prints the folder to hand
# to Wine as WINEDLLPATH:
#
#   dlls=$(bash scripts/windows/wine-wow64.sh)
#
# Debian's wine64 runs 32-bit programs in its WoW64 mode once it finds Wine's own 32-bit Windows
# DLLs, which Debian ships in libwine:i386. That package is fetched with private package lists
# under the dependency cache (the machine's apt configuration and architectures stay as they are)
# at exactly the installed wine64's version, and unpacked there once. The folder printed holds
# its i386-windows DLLs and, beside them, a link to the installed Wine's own x86_64-unix folder:
# Wine looks up the Unix side of a 32-bit builtin DLL beside it, and without it ws2_32.dll
# fails to initialise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"

version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null || true)
[ -n "$version" ] || qc_die "wine64 is not installed (scripts/windows/install-host.sh installs it)"
libwine=$(dpkg-query -W -f='${Version}' libwine:amd64 2>/dev/null || true)
[ "$libwine" = "$version" ] ||
  qc_die "wine64 $version and libwine:amd64 ${libwine:-(missing)} differ; reinstall wine64"
unix_dir=/usr/lib/x86_64-linux-gnu/wine/x86_64-unix
[ -d "$unix_dir" ] || qc_die "$unix_dir is missing; reinstall libwine:amd64"

base=$QC_WIN_CACHE/wine-i386/$version
dlls=$base/dlls
if [ ! -f "$base/.complete" ]; then
  rm -rf "$base"
  mkdir -p "$base/deb" "$dlls"
  qc_apt_setup apt-i386 deb arch=i386 -o "APT::Architectures::=i386"
  opts=("${QC_APT_OPTS[@]}")
  qc_log "fetching libwine:i386 $version for Wine's WoW64 mode"
  available=$(apt-cache "${opts[@]}" madison libwine:i386 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}')
  grep -qxF "$version" <<< "$available" ||
    qc_die "libwine:i386 $version (the installed wine64's version) is not served; served: ${available:-none}"
  (cd "$base/deb" && apt-get "${opts[@]}" -q download "libwine:i386=$version" >&2) ||
    qc_die "cannot download libwine:i386 $version"
  dpkg-deb -x "$base"/deb/libwine_*_i386.deb "$base/root" || qc_die "cannot unpack libwine:i386"
  [ -f "$base/root/usr/lib/i386-linux-gnu/wine/i386-windows/ws2_32.dll" ] ||
    qc_die "libwine:i386 $version holds no 32-bit Windows DLLs"
  # Only the Windows side is needed; its Unix side is the host's own (above).
  mv "$base/root/usr/lib/i386-linux-gnu/wine/i386-windows" "$dlls/i386-windows"
  rm -rf "$base/deb" "$base/root"
  touch "$base/.complete"
fi
# The link to the host's own folder is laid every time: the cache may outlive a reinstall.
ln -sfn "$unix_dir" "$dlls/x86_64-unix"
echo "$dlls"
