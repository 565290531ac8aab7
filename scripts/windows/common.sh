# Shared by the Windows scripts: where the dependency cache lives, how Debian's source packages
# are fetched without touching the machine's apt configuration, and the cross toolchain of a target.
# Sourced, not run.

QC_WIN_CACHE=${QC_WIN_CACHE:-/var/cache/quillo-win}
# One job more than there are processors: the dependencies' builds have long stretches where
# one job waits on another (Qt's generated Makefiles, its precompiled headers, the links).
QC_WIN_JOBS=${QC_WIN_JOBS:-$(( $(nproc) + 1 ))}

qc_log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
qc_die() { qc_log "error: $*"; exit 1; }

# Debian's mirror as the machine already uses it, read from its deb822 or one-line sources.
qc_debian_mirror() {
  local uri
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  if [ -z "$uri" ]; then
    uri=$(awk '$1 == "deb" && $0 ~ /debian\/? / {for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) {print $i; exit}}' \
      /etc/apt/sources.list 2>/dev/null || true)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# apt-get and apt-cache with a private sources file, package lists and download cache under the
# dependency cache: the machine's own apt configuration stays as it is.
qc_apt_setup() {
  local a=$QC_WIN_CACHE/apt mirror
  mkdir -p "$a/lists/partial" "$a/cache/archives/partial" "$a/etc/sources.list.d"
  mirror=$(qc_debian_mirror)
  cat > "$a/etc/sources.list.new" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror} bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror} bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror%/debian}/debian-security bookworm-security main
SRC
  mv "$a/etc/sources.list.new" "$a/etc/sources.list"
  QC_APT_OPTS=(
    -o "Dir::Etc::SourceList=$a/etc/sources.list"
    -o "Dir::Etc::SourceParts=$a/etc/sources.list.d"
    -o "Dir::State::Lists=$a/lists"
    -o "Dir::Cache=$a/cache"
    -o "Dir::Cache::archives=$a/cache/archives"
    -o "APT::Sandbox::User=root"
  )
  # The source lists are refreshed once a day at most, so a cached run needs no network.
  if [ -z "$(find "$a/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null | head -1)" ]; then
    qc_log "refreshing the private deb-src lists"
    apt-get "${QC_APT_OPTS[@]}" -q update >&2
  fi
}

# Unpacks Debian's source package PKG (patches applied) under the cache once and prints its folder.
# A version the archive no longer serves (a security update withdrawn from the mirror) falls back
# to the one in the release.
qc_source() {
  local pkg=$1 srcdir=$QC_WIN_CACHE/src unpack=$QC_WIN_CACHE/unpack dsc dir
  mkdir -p "$srcdir" "$unpack"
  dsc=$(ls -t "$srcdir"/"${pkg}"_*.dsc 2>/dev/null | head -1 || true)
  if [ -z "$dsc" ]; then
    qc_apt_setup
    (cd "$srcdir" && { apt-get "${QC_APT_OPTS[@]}" -q source --download-only "$pkg" >&2 ||
                       apt-get "${QC_APT_OPTS[@]}" -q source --download-only "$pkg/bookworm" >&2; }) ||
      qc_die "cannot fetch the source package $pkg"
    dsc=$(ls -t "$srcdir"/"${pkg}"_*.dsc | head -1)
  fi
  local version
  version=$(awk '/^Version:/ {print $2; exit}' "$dsc")
  dir=$unpack/${pkg}_${version}
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    dpkg-source --no-check -x "$dsc" "$dir" >&2 || qc_die "cannot unpack $dsc"
    touch "$dir/.unpacked"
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

# Short digest of its arguments: the cache key of a build.
qc_key() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }
