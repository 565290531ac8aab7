#!/usr/bin/env bash
# Cross-builds the libraries the Windows programs need, from Debian's own source packages, for one
# MinGW-w64 target, into a cache outside the source tree:
#
#   bash scripts/windows/build-deps.sh i686|x86_64 [--env FILE]
#   bash scripts/windows/build-deps.sh --fetch
#
# --fetch only downloads, unpacks and prepares every source package (and applies our patches),
# so that the build can start later without the network.
# Every library lands in its own prefix $QC_WIN_CACHE/<triplet>/<name>-<version>-<key>, where the
# key is a digest of the flags it was built with and of the prefixes it was built against, so a
# second run reuses what is there and a change of flags rebuilds only what it touches. --env FILE
# writes the prefixes found or built (QC_WIN_DEPS, for the CMake toolchain files) and the build
# seconds of each library.
#
# The libraries are release-built with -O2, as they ship: zlib, libpng (SSE), libjpeg-turbo (SIMD,
# nasm), libwebp, libtiff, OpenJPEG, OpenCV, zbar, OpenSSL (with its assembly on x86_64) and curl.
# Qt alone is built without optimisation: nothing on the scan's or the upload's path runs in it,
# and an optimised Qt does not fit in CI's time on a new machine.
#
# Qt is the longest build by far and waits only for OpenSSL: it runs beside the other libraries,
# which fill the stretches where its jobs wait on one another (configure, qmake, the links).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
# Niced: the libraries run for most of an hour beside other work (CI's Linux lanes and their
# tests), which must keep the processors it needs.
if [ "$(nice)" -lt 10 ] && [ -z "${QC_WIN_NICED:-}" ]; then
  QC_WIN_NICED=1 exec nice -n 10 bash "$0" "$@"
fi

arch=${1:-}
shift || true
fetch_only=0
[ "$arch" = --fetch ] && { fetch_only=1; arch=i686; }
env_file=
while [ $# -gt 0 ]; do
  case "$1" in
    --env) env_file=$2; shift ;;
    *) qc_die "unknown option $1" ;;
  esac
  shift
done
qc_toolchain "$arch"

root=$QC_WIN_CACHE/$QC_TRIPLET
logs=$QC_WIN_CACHE/logs
mkdir -p "$root" "$logs" "$QC_WIN_CACHE/work"
toolchain=$repo/cmake/toolchains/mingw-$arch.cmake
dep_opt="-O2"
qt_opt="-O0"
declare -A prefix seconds

# dep_prefix NAME VERSION FUNCTION KEYPARTS...: sets prefix[NAME] to where that build lives.
dep_prefix() {
  local name=$1 version=$2 fn=$3
  shift 3
  prefix[$name]=$root/$name-$version-$(qc_key "$arch" "$version" "$dep_opt" "$@" "$(declare -f "$fn")")
}

# dep NAME VERSION FUNCTION KEYPARTS...: builds NAME with FUNCTION PREFIX WORKDIR unless a build
# with the same key is complete; output goes to a log file, shown in part on failure.
dep() {
  local name=$1 version=$2 fn=$3 p work log start
  dep_prefix "$@"
  p=${prefix[$name]}
  if [ -f "$p/.complete" ]; then
    seconds[$name]=cached
    qc_log "$QC_TRIPLET $name $version: cached ($p)"
    return
  fi
  work=$QC_WIN_CACHE/work/$QC_TRIPLET-$name
  log=$logs/$QC_TRIPLET-$name.log
  rm -rf "$p" "$work"
  mkdir -p "$p" "$work"
  qc_log "$QC_TRIPLET $name $version: building (log $log)"
  start=$(date +%s)
  # In the background and waited for, so that errexit holds inside the build function.
  # The processor time of the build (user and system, of all its processes) is kept beside the
  # wall time: it tells what the build costs on a machine that is doing nothing else.
  ( set -e; cd "$work"; "$fn" "$p" "$work"; times > "$work/.times"; tail -n 1 "$work/.times" > "$work/.cpu" ) > "$log" 2>&1 &
  if ! wait $!; then
    tail -n 60 "$log" >&2
    qc_die "$QC_TRIPLET $name failed; see $log"
  fi
  seconds[$name]=$(( $(date +%s) - start ))
  echo "${seconds[$name]}" > "$p/.build-seconds"
  cp "$work/.cpu" "$p/.build-cpu"
  touch "$p/.complete"
  rm -rf "$work"
  qc_log "$QC_TRIPLET $name $version: done in ${seconds[$name]} s (processor time: $(cat "$p/.build-cpu"))"
}

cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$dep_opt -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="$dep_opt -DNDEBUG" "$@"
}

# ---------------------------------------------------------------------------------------------
# OpenSSL 3: the shared libraries only, without the command-line program and the tests.
#
# The folders compiled into the library (its configuration and certificate folder, its engines'
# and providers' folders) name a folder of Windows' own that only administrators may write,
# never the build machine's prefix: on Windows a path beginning with '/' is read from the root
# of the current drive, where any account may create folders, and OpenSSL would then read an
# openssl.cnf there that loads a DLL of that account's. Configure cannot be given a Windows
# path (it takes "C:/..." for one relative to the prefix), so make is given the folders. The
# programs also ask OpenSSL never to read a configuration (OPENSSL_INIT_NO_LOAD_CONFIG), which
# also stops OPENSSL_CONF. no-autoload-config alone would not do: OpenSSL 3.0 honours it only in
# its provider and property code, while its object table (crypto/objects/obj_dat.c) still loads
# the configuration at its first look-up, and libssl loads it for any caller that asks.
build_openssl() {
  local p=$1 target=mingw64 extra=() dir=C:/Windows/System32/quillo-companions-no-openssl
  # A shared build makes OpenSSL's 32-bit x86 assembly position-independent, through the
  # global offset table, which MinGW's assembler cannot represent in a PE object; the i686
  # build uses the C implementations instead.
  [ "$arch" = i686 ] && { target=mingw; extra=(no-asm); }
  perl "$src_openssl/Configure" "$target" --cross-compile-prefix="$QC_TRIPLET-" \
    --prefix="$p" --libdir=lib shared no-tests no-autoload-config "${extra[@]}" "$dep_opt"
  make -j"$QC_WIN_JOBS" OPENSSLDIR="$dir/ssl" ENGINESDIR="$dir/engines-3" MODULESDIR="$dir/ossl-modules" \
    build_libs
  make install_dev
}

# OpenSSL's application-link source (ms/applink.c), which a program compiles in to hand the
# library its own C runtime. OpenSSL's MinGW targets do not install it; it goes into a prefix
# of its own so that the library's build, and Qt's on top of it, stay as they are.
build_applink() {
  local p=$1
  mkdir -p "$p/include/openssl"
  cp "$src_openssl/ms/applink.c" "$p/include/openssl/applink.c"
}

# zlib, libpng and libjpeg-turbo, static, for OpenCV's PNG and JPEG readers: Debian's OpenCV
# source has its bundled copies taken out.
build_zlib() {
  local p=$1 c
  mkdir -p "$p/include" "$p/lib"
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    "$QC_TRIPLET-gcc" $dep_opt -Wall -c "$src_zlib/$c.c" -o "$c.o"
  done
  "$QC_TRIPLET-gcc-ar" rcs "$p/lib/libz.a" ./*.o
  cp "$src_zlib/zlib.h" "$src_zlib/zconf.h" "$p/include/"
}
build_libpng() {
  local p=$1
  cmake_cross -S "$src_libpng" -B . -DCMAKE_INSTALL_PREFIX="$p" -DQC_WIN_DEPS="${prefix[zlib]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=ON
  ninja -j"$QC_WIN_JOBS" install
}
build_libjpeg() {
  local p=$1
  cmake_cross -S "$src_libjpeg" -B . -DCMAKE_INSTALL_PREFIX="$p" -DCMAKE_INSTALL_LIBDIR="$p/lib" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
  ninja -j"$QC_WIN_JOBS" install
  # nasm names each SIMD object's source by its path in the cache (a .file symbol, which the
  # programs' symbol files keep): the library ships without.
  "$QC_TRIPLET-objcopy" --strip-debug "$p/lib/libjpeg.a"
}

# The other readers OpenCV has on Debian: WebP, TIFF (zlib and JPEG compression) and JPEG 2000
# (OpenJPEG), static, into OpenCV's image-codec DLL. OpenJPEG's header declares its functions as
# DLL imports unless OPJ_STATIC is defined, which its static build does not pass on.
build_libwebp() {
  local p=$1
  cmake_cross -S "$src_libwebp" -B . -DCMAKE_INSTALL_PREFIX="$p" -DBUILD_SHARED_LIBS=OFF \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
    -DWEBP_ENABLE_SIMD=ON -DWEBP_NEAR_LOSSLESS=ON
  ninja -j"$QC_WIN_JOBS" install
}
build_libtiff() {
  local p=$1
  cmake_cross -S "$src_libtiff" -B . -DCMAKE_INSTALL_PREFIX="$p" -DBUILD_SHARED_LIBS=OFF \
    -DQC_WIN_DEPS="${prefix[zlib]};${prefix[libjpeg]}" \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Dzlib=ON -Djpeg=ON -Dpixarlog=ON -Dold-jpeg=ON -Djbig=OFF -Dlerc=OFF -Dlzma=OFF \
    -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Djpeg12=OFF
  ninja -j"$QC_WIN_JOBS" install
}
build_openjpeg() {
  local p=$1
  cmake_cross -S "$src_openjpeg" -B . -DCMAKE_INSTALL_PREFIX="$p" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF
  ninja -j"$QC_WIN_JOBS" install
}

# The date of a source package's latest changelog entry, as seconds since 1970: the
# SOURCE_DATE_EPOCH of what is built from it, so that what ships carries no time of its build.
source_date() { date -d "$(sed -n 's/^ -- .*>  //p' "$1/debian/changelog" | head -n 1)" +%s; }

# OpenCV: core, imgproc (which imgcodecs needs) and imgcodecs with the readers Debian's has, but
# for OpenEXR and GDAL (which imread never uses without being asked) and GDCM (Lindro refuses
# DICOM files before reading). Static, linked into Lindro.exe: a common DLL name such as
# libopencv_core460.dll may already be in the folder it is unpacked into, in another build.
# Its build information (cv::getBuildInformation) holds the configuration time, which is the
# source package's date, so that the library does not depend on when it was built; the cache's
# path is mapped out of the source paths that its error messages name, and the build information
# keeps only the last part of each path it names (the compilers, the libraries, the tools), without
# the install prefix, so that what ships holds no folder of the build machine.
# Plugin loading is off: at its first parallel loop over more than one stripe OpenCV would
# otherwise load its parallel back-ends (opencv_core_parallel_onetbb460.dll, ..._tbb460.dll,
# ..._openmp460.dll) by bare name, from the current folder and PATH. Nothing else in core, imgproc
# or imgcodecs loads a library once OpenCL, VA and OpenGL are off.
build_opencv() {
  local p=$1
  export SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(source_date "$src_opencv")
  local off=(
    BUILD_TESTS BUILD_PERF_TESTS BUILD_EXAMPLES BUILD_DOCS BUILD_opencv_apps BUILD_JAVA
    BUILD_opencv_python2 BUILD_opencv_python3 BUILD_ZLIB BUILD_PNG BUILD_JPEG BUILD_TIFF BUILD_WEBP
    BUILD_OPENJPEG BUILD_OPENEXR BUILD_JASPER BUILD_PROTOBUF BUILD_ITT BUILD_IPP_IW
    WITH_IPP WITH_ITT WITH_OPENCL WITH_LAPACK WITH_EIGEN
    WITH_JASPER WITH_OPENEXR WITH_GDAL WITH_GDCM WITH_FFMPEG WITH_GSTREAMER WITH_DSHOW WITH_MSMF
    WITH_WIN32UI WITH_DIRECTX WITH_VTK WITH_QT WITH_GTK WITH_PROTOBUF WITH_ADE WITH_QUIRC
    WITH_OPENMP
    WITH_TBB WITH_CUDA WITH_VA WITH_VA_INTEL WITH_1394 WITH_V4L WITH_OPENVX WITH_HALIDE
    WITH_CAROTENE WITH_OPENCLAMDFFT WITH_OPENCLAMDBLAS WITH_OBSENSOR WITH_CANN WITH_ONNX
    WITH_LIBREALSENSE WITH_OPENNI WITH_OPENNI2 WITH_XIMEA WITH_AVFOUNDATION WITH_SPNG
    OPENCV_GENERATE_PKGCONFIG OPENCV_ENABLE_NONFREE INSTALL_C_EXAMPLES INSTALL_PYTHON_EXAMPLES
  )
  local args=() o
  for o in "${off[@]}"; do args+=("-D$o=OFF"); done
  cmake_cross -S "$src_opencv" -B . -DCMAKE_INSTALL_PREFIX="$p" \
    -DQC_WIN_DEPS="${prefix[zlib]};${prefix[libpng]};${prefix[libjpeg]};${prefix[libwebp]};${prefix[libtiff]};${prefix[openjpeg]}" \
    -DBUILD_LIST=core,imgproc,imgcodecs -DBUILD_SHARED_LIBS=OFF -DWITH_PNG=ON -DWITH_JPEG=ON \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$QC_WIN_CACHE=/qc-win-cache" \
    -DCMAKE_CXX_FLAGS="-DOPJ_STATIC -ffile-prefix-map=$QC_WIN_CACHE=/qc-win-cache" \
    -DWITH_WEBP=ON -DWITH_TIFF=ON -DWITH_OPENJPEG=ON -DWITH_IMGCODEC_HDR=ON \
    -DWITH_IMGCODEC_SUNRASTER=ON -DWITH_IMGCODEC_PXM=ON -DWITH_IMGCODEC_PFM=ON \
    -DCPU_DISPATCH= -DPARALLEL_ENABLE_PLUGINS=OFF -DOPENCV_BIN_INSTALL_PATH=bin -DOPENCV_LIB_INSTALL_PATH=lib \
    -DOPENCV_LIB_ARCHIVE_INSTALL_PATH=lib -DOPENCV_3P_LIB_INSTALL_PATH=lib \
    -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4 \
    -DOPENCV_OTHER_INSTALL_PATH=share/opencv4 -DOPENCV_LICENSES_INSTALL_PATH=share/licenses/opencv4 \
    "${args[@]}"
  sed -i -E -e '/Install to:/d' -e 's#(^|[ ="])/[^ "]*/#\1#g' modules/core/version_string.inc
  # Nor does it look for data files (cv::utils::findDataFile) under the install prefix.
  sed -i '/define OPENCV_INSTALL_PREFIX/d' opencv_data_config.hpp
  ninja -j"$QC_WIN_JOBS" install
}

# The iconv that zbar's QR text conversion needs, over the system's code-page conversions
# (MinGW has none): a static archive, which goes into zbar's DLL.
iconv_src=$repo/zbar-iconv
build_iconv() {
  local p=$1
  mkdir -p "$p/include" "$p/lib"
  "$QC_TRIPLET-gcc" $dep_opt -Wall -Wextra -c "$iconv_src/iconv_win.c" -I"$iconv_src" -o iconv_win.o
  "$QC_TRIPLET-gcc-ar" rcs "$p/lib/libiconv.a" iconv_win.o
  cp "$iconv_src/iconv.h" "$p/include/"
}

# zbar: the library only, image scanning without video, windows or language bindings. A DLL
# that imports nothing but Windows, so that a user can replace it (its licence, the LGPL 2.1,
# asks for that) and Lindro.exe needs nothing else beside it: our iconv, winpthreads' clock_gettime
# (zbar's timer) and libgcc are linked in. libtool drops a static library from a DLL's
# dependencies, and then makes no DLL at all; handed to the linker as files they stay.
build_zbar() {
  local p=$1 static_libs
  export SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(source_date "$src_zbar")
  "$src_zbar/configure" --host="$QC_TRIPLET" --prefix="$p" --enable-shared --disable-static \
    --disable-video --disable-pthread --disable-doc --without-directshow --without-xshm --without-xv \
    --without-dbus --without-jpeg --without-imagemagick --without-graphicsmagick --without-gtk \
    --without-gir --without-python --without-qt --without-qt5 --without-java --without-npapi \
    --without-x --with-libiconv-prefix="${prefix[iconv]}" \
    CFLAGS="$dep_opt -ffile-prefix-map=$QC_WIN_CACHE=/qc-win-cache" \
    CPPFLAGS="-I${prefix[iconv]}/include" LDFLAGS="-L${prefix[iconv]}/lib"
  static_libs="-Wl,${prefix[iconv]}/lib/libiconv.a -Wl,/usr/$QC_TRIPLET/lib/libwinpthread.a"
  # libtool makes a DLL only when told that nothing is left undefined. The link map beside the
  # DLL tells the release package which libraries went into it.
  mkdir -p "$p/bin"
  make -j"$QC_WIN_JOBS" -C zbar LIBICONV= LTLIBICONV="$static_libs" \
    LDFLAGS="-no-undefined -static-libgcc -Wl,-Map=$p/bin/libzbar-0.dll.map"
  make -C zbar install
  make -C include install 2>/dev/null || make install-data
  make install-pkgconfigDATA
}

# libcurl against our OpenSSL, HTTP(S) only. It reads no OpenSSL configuration (by default it
# asks OpenSSL to load one, OPENSSL_CONF's included, in every process that uses it).
build_curl() {
  local p=$1
  "$src_curl/configure" --host="$QC_TRIPLET" --prefix="$p" --enable-shared --disable-static \
    --with-openssl="${prefix[openssl]}" --without-zlib --without-brotli --without-zstd \
    --without-libpsl --without-libidn2 --without-nghttp2 --without-ngtcp2 --without-nghttp3 \
    --without-librtmp --without-libssh2 --without-libgsasl --without-ca-bundle --without-ca-path \
    --disable-ldap --disable-ldaps --disable-manual --disable-ftp --disable-gopher --disable-imap \
    --disable-mqtt --disable-pop3 --disable-rtsp --disable-smb --disable-smtp --disable-telnet \
    --disable-tftp --disable-dict --disable-file --disable-openssl-auto-load-config CFLAGS="$dep_opt"
  make -j"$QC_WIN_JOBS" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA install-binSCRIPTS
}

# Qt 5 base, trimmed to Core, Gui, Widgets, Network (OpenSSL linked, for the tests' peers), Test
# and the Windows platform plugin. Its bundled zlib, PCRE2 and libpng are used; the host tools
# (moc, rcc, uic, qmake) are built for Linux. Of the widgets only what a program or test makes is
# kept: a hidden main window (with the menu, tool button and push button it is built on) and plain
# widgets. Accessibility goes too: no program shows anything a screen reader could read. So
# does the Windows Vista style, whose plugin draws the dialogs left out here: a program without a
# visible window needs no style of the system's own, and Qt falls back to its Windows style.
build_qt() {
  local p=$1 o=${prefix[openssl]} f trims=()
  for f in accessibility style-windowsvista graphicsview style-stylesheet calendarwidget \
           datetimeedit mdiarea dial lcdnumber splashscreen undocommand columnview \
           keysequenceedit fontcombobox commandlinkbutton toolbox syntaxhighlighter textbrowser \
           filedialog colordialog fontdialog wizard inputdialog errormessage progressdialog \
           textmarkdownreader textmarkdownwriter movie; do
    trims+=("-no-feature-$f")
  done
  "$src_qt/configure" -prefix "$p" \
    -xplatform win32-g++ -device-option CROSS_COMPILE="$QC_TRIPLET-" \
    -release -opensource -confirm-license -shared -silent \
    -nomake examples -nomake tests -no-compile-examples \
    -no-opengl -no-dbus -no-icu -no-fontconfig -no-freetype -no-harfbuzz -no-libjpeg -no-gif \
    -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-printer \
    -no-feature-vulkan -no-direct2d -no-feature-pdf -no-feature-sessionmanager \
    -no-feature-statemachine -no-feature-bearermanagement -no-feature-tuiotouch \
    -no-feature-textodfwriter \
    -qt-zlib -qt-pcre -qt-libpng "${trims[@]}" \
    -openssl-linked OPENSSL_INCDIR="$o/include" OPENSSL_LIBDIR="$o/lib" OPENSSL_LIBS="-lssl -lcrypto" \
    QMAKE_CFLAGS_RELEASE="$qt_opt" QMAKE_CXXFLAGS_RELEASE="$qt_opt"
  make -j"$QC_WIN_JOBS" sub-src
  make -j"$QC_WIN_JOBS" install
}

# ---------------------------------------------------------------------------------------------
# Every source package, unpacked and prepared under the cache (qc_source keeps each tree until
# its preparation changes). The preparations run where errexit does not hold: each step says
# itself whether it failed.
prepare_zbar() { autoreconf -fi; }
prepare_qt() {
  local patch
  # Debian's source has the Wintab headers taken out, which the Windows platform plugin's
  # tablet support includes; the plugin is built without tablet support, the rest of Qt as is.
  sed -i 's/^qtConfig(tabletevent) {/false {/' src/plugins/platforms/windows/windows.pri || return 1
  sed -i 's/^#if QT_CONFIG(tabletevent)/#if 0 \/\/ no Wintab headers: QT_CONFIG(tabletevent)/' \
    src/plugins/platforms/windows/qwindowscontext.cpp \
    src/plugins/platforms/windows/qwindowspointerhandler.cpp || return 1
  for patch in "$here"/qt-patches/*.patch; do
    patch -p1 --forward < "$patch" || { echo "cannot apply $patch to Qt"; return 1; }
  done
}
prepare_curl() {
  # Debian's tree carries the GnuTLS and NSS flavours as its last two patches; the OpenSSL
  # flavour is the tree without them.
  patch -R -p1 < debian/patches/99_nss.patch && patch -R -p1 < debian/patches/90_gnutls.patch &&
    autoreconf -fi
}
src_zlib=$(qc_source zlib)
src_libpng=$(qc_source libpng1.6)
src_libjpeg=$(qc_source libjpeg-turbo)
src_libwebp=$(qc_source libwebp)
src_libtiff=$(qc_source tiff)
src_openjpeg=$(qc_source openjpeg2)
src_opencv=$(qc_source opencv)
src_zbar=$(qc_source zbar prepare_zbar)
src_openssl=$(qc_source openssl)
# Qt's build key holds the text of our patches too.
qt_patches=$(cat "$here"/qt-patches/*.patch)
src_qt=$(qc_source qtbase-opensource-src prepare_qt "$qt_patches")
src_curl=$(qc_source curl prepare_curl)
[ "$fetch_only" = 1 ] && exit 0

# OpenSSL first, then Qt on top of it in the background, beside the other libraries.
dep openssl "$(qc_source_version "$src_openssl")" build_openssl
dep applink "$(qc_source_version "$src_openssl")" build_applink
qt_key=("$(qc_source_version "$src_qt")" build_qt "$qt_opt" "${prefix[openssl]}" "$qt_patches")
dep_prefix qt "${qt_key[@]}"
qt_cached=0
[ -f "${prefix[qt]}/.complete" ] && qt_cached=1
dep qt "${qt_key[@]}" > >(sed -u 's/^/[qt] /' >&2) 2>&1 &
qt_job=$!
# Whatever ends this script ends Qt's build too: a failed library must not leave it writing into
# a prefix and work folder that the next run removes.
trap 'qc_kill_tree "$qt_job"' EXIT
dep zlib "$(qc_source_version "$src_zlib")" build_zlib
dep libpng "$(qc_source_version "$src_libpng")" build_libpng "${prefix[zlib]}"
dep libjpeg "$(qc_source_version "$src_libjpeg")" build_libjpeg
dep libwebp "$(qc_source_version "$src_libwebp")" build_libwebp
dep libtiff "$(qc_source_version "$src_libtiff")" build_libtiff "${prefix[zlib]}" "${prefix[libjpeg]}"
dep openjpeg "$(qc_source_version "$src_openjpeg")" build_openjpeg
dep opencv "$(qc_source_version "$src_opencv")" build_opencv \
  "${prefix[zlib]}" "${prefix[libpng]}" "${prefix[libjpeg]}" "${prefix[libwebp]}" "${prefix[libtiff]}" \
  "${prefix[openjpeg]}" "$(cat "$toolchain" "$repo/cmake/toolchains/mingw-common.cmake")"
dep iconv 1 build_iconv "$(cat "$iconv_src/iconv.h" "$iconv_src/iso8859.h" "$iconv_src/iconv_win.c")"
dep zbar "$(qc_source_version "$src_zbar")" build_zbar "${prefix[iconv]}"

dep curl "$(qc_source_version "$src_curl")" build_curl "${prefix[openssl]}"
wait "$qt_job" || qc_die "$QC_TRIPLET qt failed (see the [qt] lines above)"
trap - EXIT
seconds[qt]=cached
[ "$qt_cached" = 1 ] || seconds[qt]=$(cat "${prefix[qt]}/.build-seconds")

if [ -n "$env_file" ]; then
  {
    deps=()
    for n in "${!prefix[@]}"; do deps+=("${prefix[$n]}"); done
    echo "QC_WIN_DEPS='$(IFS=';'; echo "${deps[*]}")'"
    for n in "${!prefix[@]}"; do
      echo "QC_WIN_SECONDS_$n='${seconds[$n]}'"
    done
  } > "$env_file"
fi
for n in "${!prefix[@]}"; do qc_log "$QC_TRIPLET $n: ${seconds[$n]}"; done
