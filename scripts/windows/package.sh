#!/usr/bin/env bash
# Packs what ships of an i686 build, the target that ships, into the release zip and its symbols:
#
#   bash scripts/windows/package.sh BUILD_DIR OUTDIR
#
# BUILD_DIR is a cross-build with its programs and their link maps in bin/ and the prefixes of
# its libraries in deps.env (scripts/test-windows.sh and scripts/windows/release.sh leave both).
# It leaves, <version> being the top-level project()'s:
#
# - OUTDIR/quillo-companions-<version>-win32.zip, one folder of that name with what ships and
#   nothing else: Parvel.exe, Fennox.exe and Lindro.exe without their debug information, each
#   with a .gnu_debuglink to its debug file; zbar's DLL libzbar-0.dll, which its licence asks to
#   be replaceable; and companion-licenses/, the notice of every library linked into these, as
#   their link maps tell (notices.py). The folder is unpacked into the desktop application's own,
#   which provides Qt, the MinGW runtime and the modules (host-dlls.txt): nothing of that ships,
#   and nothing of ours may replace it.
# - OUTDIR/quillo-companions-<version>-win32-symbols.zip, one folder of that name with the debug
#   files Parvel.exe.debug, Fennox.exe.debug and Lindro.exe.debug, to read a crash's addresses.
#
# Both zips depend only on what was built: every entry carries SOURCE_DATE_EPOCH as its time
# (the commit's time when that is not set). The release zip is unpacked again and checked with
# check-deploy.py --package, so a zip that breaks those rules, or holds a path of the libraries'
# cache or of the source tree, is not left behind. A build
# without Qt gives a zip of Lindro alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=common.sh
source "$here/common.sh"

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUTDIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
bin=$build/bin
mkdir -p "$2"
outdir=$(cd "$2" && pwd)
arch=i686
grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw-i686\.cmake$' "$build/CMakeCache.txt" ||
  qc_die "$build is not an i686 build: only i686 ships"
objcopy=$arch-w64-mingw32-objcopy

version=$(sed -n -E 's/^[[:space:]]*project\([^)]*VERSION[[:space:]]+([0-9.]+).*/\1/Ip' "$repo/CMakeLists.txt" | head -n 1)
[ -n "$version" ] || qc_die "no project VERSION in $repo/CMakeLists.txt"
name=quillo-companions-$version-win32
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}

# zbar's DLL and its link map come from its prefix among the build's libraries.
[ -f "$build/deps.env" ] || qc_die "$build has no deps.env"
# shellcheck disable=SC1091
source "$build/deps.env"
zbar=
IFS=';' read -r -a prefixes <<< "$QC_WIN_DEPS"
for p in "${prefixes[@]}"; do
  case $(basename "$p") in zbar-*) zbar=$p ;; esac
done
{ [ -n "$zbar" ] && [ -f "$zbar/bin/libzbar-0.dll" ] && [ -f "$zbar/bin/libzbar-0.dll.map" ]; } ||
  qc_die "no zbar DLL with its link map among the libraries of $build"

programs=()
for p in Parvel Fennox Lindro; do
  [ -f "$bin/$p.exe" ] && programs+=("$p.exe")
done
[ -f "$bin/Lindro.exe" ] || qc_die "$bin holds no Lindro.exe"
[ -f "$bin/Parvel.exe" ] && [ ! -f "$bin/Fennox.exe" ] && qc_die "$bin holds Parvel.exe without Fennox.exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/qc-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/$name
symbols=$work/$name-symbols
mkdir -p "$stage" "$symbols"

# The debug information goes aside: the program names its debug file (and that file's CRC) in
# .gnu_debuglink, which debuggers and addr2line follow. --strip-all also takes the symbol table,
# which the debug file keeps.
maps=()
for p in "${programs[@]}"; do
  [ -f "$bin/$p.map" ] || qc_die "no link map $bin/$p.map"
  maps+=("$bin/$p.map")
  "$objcopy" --only-keep-debug "$bin/$p" "$symbols/$p.debug"
  (cd "$symbols" && "$objcopy" --strip-all --add-gnu-debuglink="$p.debug" "$bin/$p" "$stage/$p")
done
"$objcopy" --strip-all "$zbar/bin/libzbar-0.dll" "$stage/libzbar-0.dll"
maps+=("$zbar/bin/libzbar-0.dll.map")

notices=$(/usr/bin/python3 "$here/notices.py" collect --dest "$stage/companion-licenses" "${maps[@]}" |
  paste -sd, -)

/usr/bin/python3 "$here/pack-zip.py" "$work/$name.zip" "$stage" "$epoch"
/usr/bin/python3 "$here/pack-zip.py" "$work/$name-symbols.zip" "$symbols" "$epoch"

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$work/$name.zip")
qt_option=()
[ -f "$bin/Parvel.exe" ] || qt_option=(--without-qt "$arch")
/usr/bin/python3 "$here/check-deploy.py" --package --version "$version" --notices "$notices" \
  --build-path "$QC_WIN_CACHE" --build-path "$repo" "${qt_option[@]}" "$arch=$work/unpacked/$name"

mv -f "$work/$name.zip" "$outdir/$name.zip"
mv -f "$work/$name-symbols.zip" "$outdir/$name-symbols.zip"
echo "$outdir/$name.zip"
echo "$outdir/$name-symbols.zip"
