#!/usr/bin/env bash
# Packs an i686 deploy folder, the target that ships, into the release zip:
#
#   bash scripts/windows/package.sh FOLDER OUTDIR
#
# leaves OUTDIR/quillo-companions-<version>-win32.zip, <version> being the top-level project()'s. It holds one folder of that name with what ships and
# nothing else: the programs Parvel.exe, Fennox.exe and Lindro.exe, Qt's platforms/qwindows.dll,
# and every DLL of FOLDER that these import, directly or through one another. The stand-ins stay
# out: Quillo.exe, because Parvel watches for a process of that name, and the modules Brevik.dll
# and Talvo.dll, because unpacked beside the desktop application they would replace its own.
# So do the DLLs that only they import (libcurl, OpenSSL, as the case may be) and anything else
# the build left there. A folder built without Qt gives a zip of Lindro alone.
#
# FOLDER must be complete (scripts/windows/deploy.sh). The zip is then unpacked again and checked
# with check-deploy.py --package, so a zip that would not run as it stands is not left behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

[ $# -eq 2 ] || { echo "usage: $0 FOLDER OUTDIR" >&2; exit 2; }
arch=i686
folder=$(cd "$1" && pwd)
mkdir -p "$2"
outdir=$(cd "$2" && pwd)
objdump=$arch-w64-mingw32-objdump

version=$(sed -n -E 's/^[[:space:]]*project\([^)]*VERSION[[:space:]]+([0-9.]+).*/\1/Ip' "$repo/CMakeLists.txt" | head -n 1)
[ -n "$version" ] || { echo "no project VERSION in $repo/CMakeLists.txt" >&2; exit 1; }
name=quillo-companions-$version-win32

lower() { tr '[:upper:]' '[:lower:]'; }

# What ships, as far as the folder has it; Lindro is in every build. The modules are no roots:
# Parvel and Fennox load them at run time, and what they must find then is the desktop
# application's own.
roots=()
for f in Parvel.exe Fennox.exe Lindro.exe platforms/qwindows.dll; do
  [ -f "$folder/$f" ] && roots+=("$f")
done
[ -f "$folder/Lindro.exe" ] || { echo "$folder holds no Lindro.exe: not a deploy folder" >&2; exit 1; }

# The DLLs of the folder's top level by lower-case name, as the loader finds them.
declare -A in_folder
while IFS= read -r -d '' f; do
  f=${f#"$folder/"}
  in_folder[$(echo "$f" | lower)]=$f
done < <(find "$folder" -maxdepth 1 -type f -iname '*.dll' -print0)

# The roots and every DLL of the folder that they import, followed through those DLLs. Windows'
# own DLLs are not in the folder and so never taken; check-deploy.py judges every import.
declare -A take
queue=("${roots[@]}")
while [ ${#queue[@]} -gt 0 ]; do
  f=${queue[0]}
  queue=("${queue[@]:1}")
  [ -n "${take[$f]:-}" ] && continue
  take[$f]=1
  for dll in $("$objdump" -p "$folder/$f" | awk '/DLL Name:/ {print $3}'); do
    hit=${in_folder[$(echo "$dll" | lower)]:-}
    [ -n "$hit" ] && [ -z "${take[$hit]:-}" ] && queue+=("$hit")
  done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qc-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stage/$name"
for f in "${!take[@]}"; do
  mkdir -p "$work/stage/$name/$(dirname "$f")"
  cp -p "$folder/$f" "$work/stage/$name/$f"
done

# Built aside and moved into place: zip adds to an archive that is already there, which would
# keep what an earlier run packed.
(cd "$work/stage" && find "$name" -type f | LC_ALL=C sort | zip -q -X -9 "$work/$name.zip" -@)

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$work/$name.zip")
qt_option=()
[ -f "$folder/Parvel.exe" ] || qt_option=(--without-qt "$arch")
/usr/bin/python3 "$here/check-deploy.py" --package --version "$version" "${qt_option[@]}" \
  "$arch=$work/unpacked/$name"

mv -f "$work/$name.zip" "$outdir/$name.zip"
echo "$outdir/$name.zip"
