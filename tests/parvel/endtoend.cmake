# Parvel with every party real: the push service, the core module, Quillo.exe.
qc_add_test(NAME parvel_end_to_end
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/endtoend/tst_end_to_end.cpp
  LIBS parvel_testkit TIMEOUT 300)
add_dependencies(parvel_end_to_end Parvel quillo_standin Brevik)
set_tests_properties(parvel_end_to_end PROPERTIES RESOURCE_LOCK quillo_exe)
