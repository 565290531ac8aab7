#!/usr/bin/env bash
# Packs what ships of an i686 build, the target that ships, into the release zip and its symbols:
#
#   bash scripts/windows/package.sh BUILD_DIR OUTDIR
#
# BUILD_DIR is a cross-build with its programs, their link maps and its manifest of what ships
# (shipped.json, cmake/shipped.cmake) in bin/ and the prefixes of its libraries in deps.env
# (scripts/test-windows.sh and scripts/windows/release.sh leave them). It leaves, each named as
# the manifest says (quillo-companions-<version>-win32):
#
# - OUTDIR/<package>.zip, one folder of that name with what ships and nothing else: the programs
#   without their debug information, each with a .gnu_debuglink to its debug file; the DLLs that
#   ship from the libraries' prefixes (zbar's, which its licence asks to be replaceable); and
#   companion-licenses/, the notice of every library linked into these, as their link maps tell
#   (notices.py). The folder is unpacked into the desktop application's own, which provides Qt,
#   the MinGW runtime and the modules (host-dlls.txt): nothing of that ships, and nothing of ours
#   may replace it.
# - OUTDIR/<symbols package>.zip, one folder of that name with each program's debug file,
#   <program>.debug, to read a crash's addresses.
#
# Both zips depend only on what was built: every entry carries SOURCE_DATE_EPOCH as its time
# (the commit's time when that is not set). The release zip's listing is checked (one top folder,
# plain paths: check-deploy.py --package --zip), then it is unpacked again and checked with
# check-deploy.py --package, so a zip that breaks those rules, or holds a path of the libraries'
# cache or of the source tree, is not left behind. A build without Qt gives a zip of what needs
# no Qt.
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

# The manifest is read first outside process substitution, where a failure would pass unseen.
name=$(qc_shipped "$build" package)
symbols_name=$(qc_shipped "$build" symbols-package)
mapfile -t programs < <(qc_shipped "$build" programs)
mapfile -t dependencies < <(qc_shipped "$build" dependencies)
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}
for p in "${programs[@]}"; do
  [ -f "$bin/$p" ] || qc_die "$bin holds no $p"
done

# The DLLs that ship from the build's libraries, with their link maps, come from those
# libraries' prefixes (<library>-<version>-<key>).
[ -f "$build/deps.env" ] || qc_die "$build has no deps.env"
# shellcheck disable=SC1091
source "$build/deps.env"
IFS=';' read -r -a prefixes <<< "$QC_WIN_DEPS"
libraries=()
for d in "${dependencies[@]}"; do
  read -r file library <<< "$d"
  found=
  for p in "${prefixes[@]}"; do
    case $(basename "$p") in "$library"-*) found=$p/bin/$file ;; esac
  done
  { [ -n "$found" ] && [ -f "$found" ] && [ -f "$found.map" ]; } ||
    qc_die "no $file of $library with its link map among the libraries of $build"
  libraries+=("$found")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qc-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/$name
symbols=$work/$symbols_name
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
for l in "${libraries[@]}"; do
  "$objcopy" --strip-all "$l" "$stage/$(basename "$l")"
  maps+=("$l.map")
done

notices=$(/usr/bin/python3 "$here/notices.py" collect --dest "$stage/companion-licenses" "${maps[@]}" |
  paste -sd, -)

/usr/bin/python3 "$here/pack-zip.py" "$work/$name.zip" "$stage" "$epoch"
/usr/bin/python3 "$here/pack-zip.py" "$work/$symbols_name.zip" "$symbols" "$epoch"

/usr/bin/python3 "$here/check-deploy.py" --manifest "$bin/shipped.json" --package --zip "$work/$name.zip"
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$work/$name.zip")
qt_option=()
[ "$(qc_shipped "$build" with-qt)" = yes ] || qt_option=(--without-qt "$arch")
/usr/bin/python3 "$here/check-deploy.py" --package --manifest "$bin/shipped.json" --notices "$notices" \
  --build-path "$QC_WIN_CACHE" --build-path "$repo" "${qt_option[@]}" "$arch=$work/unpacked/$name"

for zip in "$name" "$symbols_name"; do
  mv -f "$work/$zip.zip" "$outdir/$zip.zip"
  echo "$outdir/$zip.zip"
done
