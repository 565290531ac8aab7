# What ships for Windows, and what a deploy folder holds besides, listed once. The Windows build
# writes it to bin/shipped.json (qc_write_shipped_manifest), and everything that packs or checks
# what ships reads it there through scripts/windows/shipped.py: the packer, the release command,
# the deploy and package check (scripts/windows/check-deploy.py) and the Windows lane.
#
#   qc_ship(<file> [QT] [SHIPS] [DEPLOY] [TARGET <target>] [SUBSYSTEM GUI|console]
#           [EXPORTS <name>...] [HOST_IMPORTS] [PACKAGE_IMPORTS ALL|<dll>...]
#           [DEPENDENCY <name>])
#
# - <file>: its path in the deploy folder and in the release zip's top folder, with '/';
# - QT: built only with Qt (QC_WITH_QT);
# - SHIPS: in the release zip; DEPLOY: a deploy folder must hold it;
# - TARGET: the CMake target that builds it, when this project does;
# - SUBSYSTEM: a program's, which makes it one: it gets a manifest, version information and, as
#   it ships, a debug link to <file>.debug in the symbols zip;
# - EXPORTS: names that callers look up exactly so (GetProcAddress, OpenSSL's application link);
# - what a file that ships may import besides Windows 7 SP1's DLLs: HOST_IMPORTS the desktop
#   application's (scripts/windows/host-dlls.txt), PACKAGE_IMPORTS the zip's own (ALL: any);
# - DEPENDENCY: taken from the bin/ folder of that library's prefix among the Windows
#   dependencies (QC_WIN_DEPS) rather than built here.
#
# Lindro.exe and zbar's DLL run from any folder, so they import nothing of the host's: Lindro
# links all but zbar in (lindro/CMakeLists.txt), and zbar's DLL, kept one so that a user can
# replace it, links its own iconv in. The stand-ins of the desktop application and its modules
# and Qt's platform plugin are in a deploy folder for the tests, and never ship.

set(QC_SHIPPED_FILES "")
set(QC_SHIPPED_TARGETS "")
set(QC_SHIPPED_QT_TARGETS "")

# The manifest's JSON, written by hand since CMake 3.16 has no writer: ", "<key>": " and the
# value after the text in json, true or false as the condition <variable> holds, or the list
# <variable> as an array of strings.
macro(_qc_json_bool key variable)
  if(${variable})
    string(APPEND json ", \"${key}\": true")
  else()
    string(APPEND json ", \"${key}\": false")
  endif()
endmacro()
macro(_qc_json_list key variable)
  string(REPLACE ";" "\", \"" _qc_items "${${variable}}")
  if("${_qc_items}" STREQUAL "")
    string(APPEND json ", \"${key}\": []")
  else()
    string(APPEND json ", \"${key}\": [\"${_qc_items}\"]")
  endif()
endmacro()

function(qc_ship file)
  cmake_parse_arguments(S "QT;SHIPS;DEPLOY;HOST_IMPORTS" "TARGET;SUBSYSTEM;DEPENDENCY"
    "EXPORTS;PACKAGE_IMPORTS" ${ARGN})
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qc_ship(${file}): unknown arguments ${S_UNPARSED_ARGUMENTS}")
  endif()
  # The manifest is written without escaping: every name must stand in JSON as it is.
  foreach(name IN LISTS file S_TARGET S_DEPENDENCY S_EXPORTS S_PACKAGE_IMPORTS)
    if(NOT name MATCHES "^[A-Za-z0-9_.+/-]+$")
      message(FATAL_ERROR "qc_ship(${file}): \"${name}\" is not a plain name")
    endif()
  endforeach()
  if(S_SUBSYSTEM AND NOT S_SUBSYSTEM MATCHES "^(GUI|console)$")
    message(FATAL_ERROR "qc_ship(${file}): SUBSYSTEM is GUI or console, not ${S_SUBSYSTEM}")
  endif()
  if(NOT S_SHIPS AND (S_HOST_IMPORTS OR S_PACKAGE_IMPORTS))
    message(FATAL_ERROR "qc_ship(${file}): only what ships has import rules")
  endif()

  set(json "{\"name\": \"${file}\"")
  foreach(flag QT SHIPS DEPLOY)
    string(TOLOWER ${flag} key)
    _qc_json_bool(${key} S_${flag})
  endforeach()
  foreach(key TARGET SUBSYSTEM DEPENDENCY)
    string(TOLOWER ${key} name)
    if(S_${key})
      string(APPEND json ", \"${name}\": \"${S_${key}}\"")
    else()
      string(APPEND json ", \"${name}\": null")
    endif()
  endforeach()
  _qc_json_list(exports S_EXPORTS)
  if(S_SHIPS)
    _qc_json_bool(host_imports S_HOST_IMPORTS)
    if(S_PACKAGE_IMPORTS STREQUAL "ALL")
      string(APPEND json ", \"package_imports\": \"all\"")
    else()
      _qc_json_list(package_imports S_PACKAGE_IMPORTS)
    endif()
  endif()
  string(APPEND json "}")
  set(QC_SHIPPED_FILES ${QC_SHIPPED_FILES} "${json}" PARENT_SCOPE)
  if(S_TARGET AND S_QT)
    set(QC_SHIPPED_QT_TARGETS ${QC_SHIPPED_QT_TARGETS} ${S_TARGET} PARENT_SCOPE)
  elseif(S_TARGET)
    set(QC_SHIPPED_TARGETS ${QC_SHIPPED_TARGETS} ${S_TARGET} PARENT_SCOPE)
  endif()
endfunction()

qc_ship(Parvel.exe QT SHIPS DEPLOY TARGET Parvel SUBSYSTEM GUI EXPORTS OPENSSL_Applink
        HOST_IMPORTS PACKAGE_IMPORTS ALL)
qc_ship(Fennox.exe QT SHIPS DEPLOY TARGET Fennox SUBSYSTEM GUI HOST_IMPORTS PACKAGE_IMPORTS ALL)
qc_ship(Lindro.exe SHIPS DEPLOY TARGET Lindro SUBSYSTEM console PACKAGE_IMPORTS libzbar-0.dll)
qc_ship(libzbar-0.dll SHIPS DEPENDENCY zbar)
qc_ship(Quillo.exe QT DEPLOY TARGET quillo_standin SUBSYSTEM console)
qc_ship(Brevik.dll QT DEPLOY TARGET Brevik EXPORTS GetApplicationContext)
qc_ship(Talvo.dll QT DEPLOY TARGET Talvo
        EXPORTS getHttpsServiceInterface releaseHttpsServiceInterface)
qc_ship(platforms/qwindows.dll QT DEPLOY)

# The release zip and the symbols zip, each one folder of its name.
set(QC_PACKAGE_NAME "quillo-companions-@VERSION@-win32")
set(QC_SYMBOLS_PACKAGE_NAME "${QC_PACKAGE_NAME}-symbols")

#   qc_write_shipped_manifest(<path> VERSION <x.y.z> WITH_QT ON|OFF)
function(qc_write_shipped_manifest path)
  cmake_parse_arguments(M "" "VERSION;WITH_QT" "" ${ARGN})
  if(NOT M_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "qc_write_shipped_manifest: \"${M_VERSION}\" is no version")
  endif()
  if(M_WITH_QT)
    set(with_qt true)
  else()
    set(with_qt false)
  endif()
  string(REPLACE "@VERSION@" "${M_VERSION}" package "${QC_PACKAGE_NAME}")
  string(REPLACE "@VERSION@" "${M_VERSION}" symbols "${QC_SYMBOLS_PACKAGE_NAME}")
  string(REPLACE ";" ",\n    " files "${QC_SHIPPED_FILES}")
  file(WRITE "${path}.new" "{\n  \"version\": \"${M_VERSION}\",\n  \"with_qt\": ${with_qt},\n"
    "  \"package\": \"${package}\",\n  \"symbols_package\": \"${symbols}\",\n"
    "  \"files\": [\n    ${files}\n  ]\n}\n")
  # Rewritten only when it changes, so that what depends on it is not redone.
  configure_file("${path}.new" "${path}" COPYONLY)
  file(REMOVE "${path}.new")
endfunction()

# Every target named above that this build makes exists, under that name: the manifest names no
# program that is never built.
function(qc_check_shipped_targets)
  set(targets ${QC_SHIPPED_TARGETS})
  if(QC_WITH_QT)
    list(APPEND targets ${QC_SHIPPED_QT_TARGETS})
  endif()
  foreach(target IN LISTS targets)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "cmake/shipped.cmake names the target ${target}, which this build lacks")
    endif()
  endforeach()
endfunction()
