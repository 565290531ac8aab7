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
# A DLL that Windows itself provides (any name Wine carries as a system DLL) is left alone; any
# other import that is found nowhere is reported and makes the script fail, so a missing DLL shows
# here rather than as a program that does not start.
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
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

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

is_system_dll() {
  case "$(echo "$1" | lower)" in
    api-ms-win-*|ext-ms-win-*) return 0 ;;
  esac
  [ -n "$(find "$system_dlls" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)" ]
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
      if src=$(find_in_search "$dll"); then
        cp -u "$src" "$folder/"
        [ -n "$runtime" ] && cp -u "$src" "$runtime/"
        queue+=("$folder/$(basename "$src")")
      elif [ -n "$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
        :  # one of ours, built into the folder
      elif ! is_system_dll "$dll"; then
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
  cp -u "$plugin" "$folder/platforms/"
  [ -n "$runtime" ] && cp -u "$plugin" "$runtime/platforms/"
  queue=("$folder/platforms/qwindows.dll")
  follow_imports
fi
exit $missing
