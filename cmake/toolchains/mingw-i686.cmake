# 32-bit Windows, the shipping target, with Debian's MinGW-w64 (i686-w64-mingw32).
set(QC_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
