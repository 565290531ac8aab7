#!/usr/bin/env bash
# Makes a folder of Windows programs run as it stands: copies beside them every DLL they import,
# directly or through another DLL, from the given search folders (the cross-built libraries and
# the MinGW runtime), and Qt's Windows platform plugin into platforms/ when Qt is used.
#
#   bash scripts/windows/deploy.sh x86_64|i686 FOLDER [--runtime DIR] [SEARCH_FOLDER...]
#
# --runtime DIR also gathers in DIR every DLL that was taken from outside (and the platform plugin
# under DIR/platforms): the libraries, and nothing of ours, for programs the tests copy elsewhere.
#
# A DLL that Windows 7 SP1 itself provides (the fixed list windows7-dlls.txt, the same for both
# targets) is never copied; any other import that is found nowhere is reported and makes the
# script fail, so a missing DLL shows here rather than as a program that does not start on a
# customer's Windows 7. Copies replace whatever differs from their source, so a folder that held a
# DLL of another build (an older cache entry selected again) ends up with the one searched for.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"

arch=$1
folder=$2
shift 2
runtime=
if [ "${1:-}" = --runtime ]; then
  runtime=$2
  shift 2
  mkdir -p "$runtime/platforms"
fi
triplet=$arch-w64-mingw32
objdump=$triplet-objdump
gcc_runtime=$(dirname "$("$triplet-gcc-posix" -print-libgcc-file-name)")
search=("$@" "$gcc_runtime" "/usr/$triplet/lib" "/usr/$triplet/bin")

lower() { tr '[:upper:]' '[:lower:]'; }

find_in_search() {
  local name=$1 dir hit
  for dir in "${search[@]}"; do
    [ -d "$dir" ] || continue
    hit=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit)
    [ -n "$hit" ] && { echo "$hit"; return 0; }
  done
  return 1
}

declare -A windows_dll
while read -r name _; do
  windows_dll[$name]=1
done < <(sed -e 's/#.*//' "$here/windows7-dlls.txt" | lower | awk 'NF')
is_windows_dll() { [ -n "${windows_dll[$(echo "$1" | lower)]:-}" ]; }

# Copies FILE into FOLDER unless the same bytes are there already. Not by time stamp: a DLL of
# an older build may well be newer than the one wanted now.
copy_into() {
  local src=$1 dir=$2 dest
  dest=$dir/$(basename "$src")
  cmp -s "$src" "$dest" || cp -f "$src" "$dest"
}

imports() { "$objdump" -p "$1" | awk '/DLL Name:/ {print $3}'; }

missing=0
declare -A seen
queue=()
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$folder" -maxdepth 2 \( -iname '*.exe' -o -iname '*.dll' \) -print0)

# Copies the imports of every file in the queue, and theirs in turn.
follow_imports() {
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $(imports "$f"); do
      key=$(echo "$dll" | lower)
      [ -n "${seen[$key]:-}" ] && continue
      seen[$key]=1
      if is_windows_dll "$dll"; then
        :  # Windows' own; a copy beside the program would shadow it
      elif src=$(find_in_search "$dll"); then
        copy_into "$src" "$folder"
        [ -n "$runtime" ] && copy_into "$src" "$runtime"
        queue+=("$folder/$(basename "$src")")
      elif [ -n "$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
        :  # one of ours, built into the folder
      else
        echo "missing: $dll (imported by $(basename "$f"))" >&2
        missing=1
      fi
    done
  done
}
follow_imports

# Qt finds its platform plugin in platforms/ beside the program.
if [ -n "$(find "$folder" -maxdepth 1 -iname 'Qt5Gui.dll' -print -quit)" ]; then
  qt_gui=$(find_in_search Qt5Gui.dll) || qc_die "Qt5Gui.dll is used but not found"
  plugin=$(dirname "$qt_gui")/../plugins/platforms/qwindows.dll
  [ -f "$plugin" ] || qc_die "no Windows platform plugin at $plugin"
  mkdir -p "$folder/platforms"
  copy_into "$plugin" "$folder/platforms"
  [ -n "$runtime" ] && copy_into "$plugin" "$runtime/platforms"
  queue=("$folder/platforms/qwindows.dll")
  follow_imports
fi
exit $missing
