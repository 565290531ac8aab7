# Parvel's entry point, command line, core-module binding, hidden window, watchdog and
# forwarding to the desktop application.

# Helpers for every Parvel test.
add_library(parvel_testkit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/parvel_test_kit.h
  ${CMAKE_CURRENT_LIST_DIR}/support/parvel_test_kit.cpp)
target_include_directories(parvel_testkit PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(parvel_testkit PUBLIC parvel_core qc_testsupport qc_debuglog Qt5::Core)

# Stand-in core modules: complete, without the export, and with an export that gives nothing.
foreach(variant complete noexport nocontext)
  add_library(parvel_core_stub_${variant} MODULE ${CMAKE_CURRENT_LIST_DIR}/support/core_stub_module.cpp)
  target_link_libraries(parvel_core_stub_${variant} PRIVATE qc_hostapi)
  set_target_properties(parvel_core_stub_${variant} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QC_TEST_BIN_DIR} PREFIX "lib")
endforeach()
target_compile_definitions(parvel_core_stub_noexport PRIVATE CORE_STUB_NO_EXPORT)
target_compile_definitions(parvel_core_stub_nocontext PRIVATE CORE_STUB_NO_CONTEXT)

qc_add_test(NAME parvel_log_records
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine/tst_log_records.cpp
  LIBS parvel_core parvel_testkit TIMEOUT 60)

qc_add_test(NAME parvel_command_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine/tst_command_line.cpp
  LIBS parvel_core parvel_testkit TIMEOUT 120)
add_dependencies(parvel_command_line Parvel)

qc_add_test(NAME parvel_core_module
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine/tst_core_module.cpp
  LIBS parvel_core parvel_testkit TIMEOUT 90)
add_dependencies(parvel_core_module Parvel parvel_core_stub_complete parvel_core_stub_noexport
  parvel_core_stub_nocontext)

qc_add_test(NAME parvel_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine/tst_window.cpp
  LIBS parvel_core parvel_testkit TIMEOUT 90)
add_dependencies(parvel_window quillo_standin)
set_tests_properties(parvel_window PROPERTIES RESOURCE_LOCK quillo_exe)

qc_add_test(NAME parvel_watchdog
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spine/tst_watchdog.cpp
  LIBS parvel_testkit TIMEOUT 150)
add_dependencies(parvel_watchdog Parvel quillo_standin)
# Tests that start a Quillo.exe take turns: the watchdog's rows where none may run look at
# every process of the machine.
set_tests_properties(parvel_watchdog PROPERTIES RESOURCE_LOCK quillo_exe)
