# Parvel with every party real: the push service, the core module, Quillo.exe.
qc_add_test(NAME parvel_end_to_end
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/endtoend/tst_end_to_end.cpp
  LIBS parvel_testkit TIMEOUT 300)
# Named as a provider in the OpenSSL configurations that Parvel must not read.
add_library(parvel_openssl_marker MODULE ${CMAKE_CURRENT_LIST_DIR}/support/openssl_marker.c)
set_target_properties(parvel_openssl_marker PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QC_TEST_BIN_DIR})
if(WIN32)
  set_target_properties(parvel_openssl_marker PROPERTIES PREFIX "")
endif()
add_dependencies(parvel_end_to_end Parvel quillo_standin Brevik parvel_openssl_marker)
set_tests_properties(parvel_end_to_end PROPERTIES RESOURCE_LOCK quillo_exe)
