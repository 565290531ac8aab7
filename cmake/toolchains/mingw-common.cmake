# Shared part of the MinGW-w64 toolchain files; QC_MINGW_ARCH is set by the including file.
#
# The -posix compilers are used: Debian's default MinGW compilers use the win32 thread model,
# which has no std::mutex or std::thread.
#
# QC_WIN_DEPS (a CMake list, or the environment variable of that name with ';' between entries)
# names the prefixes of the cross-built libraries, as scripts/windows/build-deps.sh prints them.
# Only those prefixes and the MinGW system folder are searched for libraries, headers and
# packages, so nothing of the Linux host can slip into a Windows link.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QC_MINGW_ARCH})
set(QC_MINGW_TRIPLET ${QC_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${QC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QC_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QC_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${QC_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

if(NOT QC_WIN_DEPS AND DEFINED ENV{QC_WIN_DEPS})
  set(QC_WIN_DEPS "$ENV{QC_WIN_DEPS}")
endif()
# try_compile projects read this file again: hand them the prefixes too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QC_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QC_MINGW_TRIPLET} ${QC_WIN_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${QC_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross-built libraries.
set(_qc_pc_dirs "")
foreach(_qc_prefix IN LISTS QC_WIN_DEPS)
  list(APPEND _qc_pc_dirs ${_qc_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" _qc_pc_dirs "${_qc_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_qc_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
unset(_qc_pc_dirs)

# Programs built here run under Wine, which the tests reach through this emulator (in the Wine
# prefix that CTest hands each test when the suite runs in parallel, see wine-emulator.sh).
find_program(QC_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QC_WINE)
  get_filename_component(_qc_emulator ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows/wine-emulator.sh
    ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_qc_emulator} ${QC_WINE})
  unset(_qc_emulator)
endif()
