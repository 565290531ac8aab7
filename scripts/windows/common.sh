# Shared by the Windows scripts: where the dependency cache lives, how Debian's source packages
# are fetched without touching the machine's apt configuration, and the cross toolchain of a target.
# Sourced, not run.
# shellcheck shell=bash

QC_WIN_CACHE=${QC_WIN_CACHE:-/var/cache/quillo-win}
# One job more than there are processors: the dependencies' builds have long stretches where
# one job waits on another (Qt's generated Makefiles, its precompiled headers, the links).
QC_WIN_JOBS=${QC_WIN_JOBS:-$(( $(nproc) + 1 ))}
# Tests under Wine at a time (run-wine-tests.sh -j), each in a prefix of its own: a booted
# Windows of 1.3 GB and a server per test running.
QC_WINE_JOBS=${QC_WINE_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}

qc_log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
qc_die() { qc_log "error: $*"; exit 1; }

QC_WIN_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# qc_shipped BUILD_DIR QUESTION: what the manifest of what ships that the build wrote
# (BUILD_DIR/bin/shipped.json, cmake/shipped.cmake) answers, one a line (shipped.py: version,
# package, symbols-package, with-qt, programs, targets, dependencies).
qc_shipped() {
  [ -f "$1/bin/shipped.json" ] || qc_die "$1 has no manifest of what ships, $1/bin/shipped.json"
  /usr/bin/python3 "$QC_WIN_SCRIPTS/shipped.py" "$1/bin/shipped.json" "$2"
}
# qc_unlink_shipped BUILD_DIR: takes the programs that ship out of BUILD_DIR/bin, so that the
# build links them anew, with the PE time stamp of the commit at hand (SOURCE_DATE_EPOCH): one
# whose inputs did not change would keep that of the commit it was last linked at.
qc_unlink_shipped() {
  local programs p
  programs=$(qc_shipped "$1" programs)
  for p in $programs; do rm -f "$1/bin/$p"; done
}

# Debian's mirror as the machine already uses it, read from its deb822 or one-line sources (the
# machine's own files unless others are named), without a trailing '/'.
qc_debian_mirror() {
  local deb822=${1:-/etc/apt/sources.list.d/debian.sources} oneline=${2:-/etc/apt/sources.list} uri
  uri=$(awk '/^URIs:/ {print $2; exit}' "$deb822" 2>/dev/null || true)
  if [ -z "$uri" ]; then
    uri=$(awk '$1 == "deb" && $0 ~ /debian\/? / {for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) {print $i; exit}}' \
      "$oneline" 2>/dev/null || true)
  fi
  uri=${uri:-http://deb.debian.org/debian}
  while [ "${uri%/}" != "$uri" ]; do uri=${uri%/}; done
  echo "$uri"
}

# The one-line sources of bookworm, its updates and its security updates from MIRROR, of TYPE
# (deb or deb-src) with OPTIONS ("arch=i386" or nothing) beside the archive's key. The security
# archive lies beside the main one on Debian's mirrors ("…/debian" and "…/debian-security").
qc_apt_sources() {
  local type=$1 options=$2 mirror=$3 o
  while [ "${mirror%/}" != "$mirror" ]; do mirror=${mirror%/}; done
  o="${options:+$options }signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"
  printf '%s [%s] %s bookworm main\n' "$type" "$o" "$mirror"
  printf '%s [%s] %s bookworm-updates main\n' "$type" "$o" "$mirror"
  printf '%s [%s] %s/debian-security bookworm-security main\n' "$type" "$o" "${mirror%/debian}"
}

# apt-get and apt-cache with private sources, package lists and download cache under
# $QC_WIN_CACHE/NAME, through the options it leaves in QC_APT_OPTS: the machine's own apt
# configuration and architectures stay as they are.
#
#   qc_apt_setup NAME TYPE OPTIONS [APT_OPTION...]
#
# TYPE and OPTIONS as qc_apt_sources takes them; APT_OPTIONs ("-o" "Name=value" pairs) are added.
# The lists are refreshed once a day at most, so a cached run needs no network.
qc_apt_setup() {
  local a=$QC_WIN_CACHE/$1 type=$2 options=$3
  shift 3
  mkdir -p "$a/lists/partial" "$a/cache/archives/partial" "$a/etc/sources.list.d"
  qc_apt_sources "$type" "$options" "$(qc_debian_mirror "" "")" > "$a/etc/sources.list.new"
  mv "$a/etc/sources.list.new" "$a/etc/sources.list"
  QC_APT_OPTS=(
    -o "Dir::Etc::SourceList=$a/etc/sources.list"
    -o "Dir::Etc::SourceParts=$a/etc/sources.list.d"
    -o "Dir::State::Lists=$a/lists"
    -o "Dir::Cache=$a/cache"
    -o "Dir::Cache::archives=$a/cache/archives"
    -o "APT::Sandbox::User=root"
    "$@"
  )
  if [ -z "$(find "$a/lists" -maxdepth 1 -name '*_dists_bookworm_*' -mtime -1 2>/dev/null | head -1)" ]; then
    qc_log "refreshing the package lists under $a"
    apt-get "${QC_APT_OPTS[@]}" -q update >&2 || qc_die "cannot read the package lists of $a/etc/sources.list"
  fi
}

# Unpacks Debian's source package PKG (Debian's patches applied) under the cache and prints its
# folder:
#
#   dir=$(qc_source PKG [PREPARE_FUNCTION [KEYPARTS...]])
#
# PREPARE_FUNCTION, if given, runs in the fresh tree once it is unpacked (our own patches, a
# regenerated build system). The tree is kept under a mark that holds a digest of that function
# and of the KEYPARTS (the text of the patches it applies): when either changes, or a preparation
# broke off, the tree is unpacked afresh, so it always equals the source as prepared today and
# never carries a patch that is gone. A version the archive no longer serves (a security update
# withdrawn from the mirror) falls back to the one in the release.
qc_source() {
  local pkg=$1 prepare=${2:-} srcdir=$QC_WIN_CACHE/src unpack=$QC_WIN_CACHE/unpack dsc dir tag
  shift $(( $# < 2 ? $# : 2 ))
  mkdir -p "$srcdir" "$unpack"
  # The newest download of the package: Debian's file names hold no blanks or line breaks.
  # shellcheck disable=SC2012
  dsc=$(ls -t "$srcdir"/"${pkg}"_*.dsc 2>/dev/null | head -1 || true)
  if [ -z "$dsc" ]; then
    qc_apt_setup apt deb-src ""
    (cd "$srcdir" && { apt-get "${QC_APT_OPTS[@]}" -q source --download-only "$pkg" >&2 ||
                       apt-get "${QC_APT_OPTS[@]}" -q source --download-only "$pkg/bookworm" >&2; }) ||
      qc_die "cannot fetch the source package $pkg"
    # shellcheck disable=SC2012
    dsc=$(ls -t "$srcdir"/"${pkg}"_*.dsc | head -1)
  fi
  local version
  version=$(awk '/^Version:/ {print $2; exit}' "$dsc")
  dir=$unpack/${pkg}_${version}
  tag=$(qc_key "${prepare:+$(declare -f "$prepare")}" "$@")
  if [ ! -f "$dir/.unpacked" ] || [ "$(cat "$dir/.unpacked")" != "$tag" ]; then
    [ -e "$dir" ] && qc_log "$pkg: unpacking afresh (new or changed preparation)"
    rm -rf "$dir"
    dpkg-source --no-check -x "$dsc" "$dir" >&2 || qc_die "cannot unpack $dsc"
    if [ -n "$prepare" ]; then
      (cd "$dir" && "$prepare" >&2) || qc_die "cannot prepare $pkg ($prepare)"
    fi
    echo "$tag" > "$dir/.unpacked"
  fi
  echo "$dir"
}

# Debian version of an unpacked source folder (the part after the last '_').
qc_source_version() { basename "$1" | sed 's/^[^_]*_//'; }

# The cross toolchain of ARCH (x86_64 or i686). Debian's default MinGW compilers use the win32
# thread model, which has no std::mutex or std::thread; the -posix ones are used for everything,
# through a private folder of links named like the plain triplet tools and put first in PATH.
qc_toolchain() {
  QC_ARCH=$1
  case "$QC_ARCH" in
    x86_64|i686) ;;
    *) qc_die "unknown target $QC_ARCH (x86_64 or i686)" ;;
  esac
  QC_TRIPLET=$QC_ARCH-w64-mingw32
  QC_TOOLBIN=$QC_WIN_CACHE/toolbin/$QC_TRIPLET
  mkdir -p "$QC_TOOLBIN"
  local t
  for t in gcc g++ c++ gcc-ar gcc-nm gcc-ranlib; do
    local real=/usr/bin/$QC_TRIPLET-$t-posix
    [ "$t" = c++ ] && real=/usr/bin/$QC_TRIPLET-g++-posix
    [ -x "$real" ] || qc_die "missing $real (install g++-mingw-w64-${QC_ARCH/_/-}-posix)"
    ln -sfn "$real" "$QC_TOOLBIN/$QC_TRIPLET-$t"
  done
  case ":$PATH:" in *":$QC_TOOLBIN:"*) ;; *) PATH=$QC_TOOLBIN:$PATH ;; esac
  export PATH
}

# Whether this machine executes 32-bit x86 code: a bare 32-bit ELF program (one program header,
# twelve bytes of code that exit with 42 through the 32-bit system call gate) is run once. Wine's
# WoW64 mode runs 32-bit Windows programs only where the kernel runs such code; some hosts' kernels
# refuse it ("Exec format error") though their configuration has IA32 emulation. Only that refusal
# means no: a probe that cannot be written or started for another reason (a cache folder that is
# not writable, or mounted without execution) ends the script, rather than sending the lane to
# x86_64 as if the machine could not run what ships. The probe lies under the cache, not in a
# temporary folder that may be mounted without execution.
qc_runs_32bit() {
  local dir=$QC_WIN_CACHE/probe f rc=0 err
  { mkdir -p "$dir" 2> /dev/null && f=$(mktemp "$dir/elf32.XXXXXX" 2> /dev/null); } ||
    qc_die "cannot write the 32-bit probe under $dir"
  # ELF header (52 bytes), program header (32 bytes) loading the file at 0x08048000, and
  # mov eax,1; mov ebx,42; int 0x80 at the entry 0x08048054.
  if ! printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000'\
'\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000'\
'\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000'\
'\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010'\
'\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000'\
'\270\001\000\000\000\273\052\000\000\000\315\200' > "$f" || ! chmod 700 "$f"; then
    rm -f "$f"
    qc_die "cannot write the 32-bit probe $f"
  fi
  err=$( { "$f"; } 2>&1 > /dev/null) || rc=$?
  rm -f "$f"
  [ "$rc" = 42 ] && return 0
  case $err in
    *"Exec format error"*) return 1 ;;
  esac
  qc_die "the 32-bit probe did not run (exit code $rc): ${err:-no message}"
}

# The Windows target of this machine's lane, printed: i686, what ships, where 32-bit code runs;
# x86_64 where it does not. QC_WIN_TARGET (i686 or x86_64) chooses instead, so that both paths can
# be tried anywhere; i686 where no 32-bit code runs is refused, since its suite could not start.
qc_win_target() {
  case "${QC_WIN_TARGET:-}" in
    x86_64) echo x86_64 ;;
    i686)
      qc_runs_32bit || qc_die "QC_WIN_TARGET=i686, but this machine runs no 32-bit code"
      echo i686 ;;
    '')
      if qc_runs_32bit; then echo i686; else echo x86_64; fi ;;
    *) qc_die "QC_WIN_TARGET: i686 or x86_64, not $QC_WIN_TARGET" ;;
  esac
}

# One line on what the lane runs for TARGET and why.
qc_win_target_line() {
  local why
  if [ -n "${QC_WIN_TARGET:-}" ]; then
    why="QC_WIN_TARGET=$QC_WIN_TARGET"
  elif [ "$1" = i686 ]; then
    why="this machine runs 32-bit code"
  else
    why="this machine runs no 32-bit code (a bare 32-bit program does not start)"
  fi
  if [ "$1" = i686 ]; then
    echo "Windows lane: $why, so it builds, checks, packs and tests i686, as it ships"
  else
    echo "Windows lane: $why, so it builds and tests x86_64; the i686 build that ships, its checks and its zip are left out"
  fi
}

# Ends PID and every process below it. Each is stopped before its children are looked up, so
# none can start another meanwhile (a make between two compile jobs).
qc_kill_tree() {
  local pid=$1 child
  kill -STOP "$pid" 2> /dev/null || return 0
  for child in $(pgrep -P "$pid"); do qc_kill_tree "$child"; done
  kill -TERM "$pid" 2> /dev/null || true
  kill -CONT "$pid" 2> /dev/null || true
}

# Links each library prefix of QC_WIN_DEPS into BUILD_DIR/qc-deps/<name> (the name of
# build-deps.sh's build, without version and key) and sets QC_WIN_DEPS to the links. A build that
# names the libraries so holds no path of the cache: Ninja hands the linker paths inside the build
# folder relative to it, the build's -ffile-prefix-map maps the headers' paths in the debug
# information, and the linker, which orders a program's imports by the paths of the import
# libraries they come from, puts them in the same order wherever the cache and the build are (a
# relative path sorts after every absolute one, /usr/... of the toolchain's included).
qc_link_deps() {
  local dir p name links=()
  dir=$(cd "$1" && pwd)/qc-deps
  rm -rf "$dir"
  mkdir -p "$dir"
  IFS=';' read -r -a prefixes <<< "$QC_WIN_DEPS"
  for p in "${prefixes[@]}"; do
    name=$(basename "$p")
    name=${name%%-[0-9]*}
    ln -s "$p" "$dir/$name"
    links+=("$dir/$name")
  done
  QC_WIN_DEPS=$(IFS=';'; echo "${links[*]}")
}

# Short digest of its arguments: the cache key of a build.
qc_key() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }
