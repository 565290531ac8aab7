# Windows resources of the programs we ship: an application manifest and version information.
#
#   qc_windows_resources(<executable target> "<file description>")
#
# The manifest asks for no elevation (requestedExecutionLevel "asInvoker"). Without one, Windows
# treats a 32-bit program as a legacy installer candidate and virtualises its file and registry
# writes: Parvel's log beside the program would land in the user's VirtualStore, and Fennox would
# delete the VirtualStore's copy of the dump folder instead of the real one. It also names
# Windows 7, 8, 8.1 and 10/11 as supported, so those systems give the program their current
# behaviour rather than a compatibility mode. The version information carries the project's
# version (the top-level project()).
#
# Anywhere but on Windows the function does nothing. Test programs take no resources.
if(WIN32)
  enable_language(RC)
endif()

set(QC_COMPANY_NAME "Quillo" CACHE STRING
  "CompanyName in the version information of the Windows programs")
set(QC_PRODUCT_NAME "Quillo Companions" CACHE STRING
  "ProductName in the version information of the Windows programs")
set(QC_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

function(qc_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "qc_windows_resources: ${target} is not a program")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(NOT suffix)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  if(NOT PROJECT_VERSION)
    message(FATAL_ERROR "qc_windows_resources: the project has no VERSION")
  endif()

  # Four numbers, as VERSIONINFO wants them.
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
  set(numbers "")
  foreach(i RANGE 0 3)
    list(LENGTH parts n)
    set(part 0)
    if(i LESS n)
      list(GET parts ${i} part)
      if(part STREQUAL "")
        set(part 0)
      endif()
    endif()
    list(APPEND numbers ${part})
  endforeach()
  string(REPLACE ";" "," QC_RC_VERSION_NUMBERS "${numbers}")
  set(QC_RC_VERSION_TEXT "${PROJECT_VERSION}")
  set(QC_RC_DESCRIPTION "${description}")
  set(QC_RC_INTERNAL_NAME "${name}")
  set(QC_RC_ORIGINAL_FILENAME "${name}${suffix}")
  set(QC_RC_COMPANY "${QC_COMPANY_NAME}")
  set(QC_RC_PRODUCT "${QC_PRODUCT_NAME}")
  set(QC_RC_MANIFEST "${QC_WINDOWS_RESOURCES_DIR}/program.manifest")

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${QC_WINDOWS_RESOURCES_DIR}/program.rc.in ${rc} @ONLY)
  # windres reports no dependencies: a changed manifest must rebuild the resource object.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QC_RC_MANIFEST})
  target_sources(${target} PRIVATE ${rc})
endfunction()
