# Parvel's poll cycle: the answers of the push-message service and the request it is sent.
qc_add_test(NAME parvel_push_answer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pushquery/tst_push_answer.cpp
  LIBS parvel_core parvel_testkit TIMEOUT 120)

qc_add_test(NAME parvel_push_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pushquery/tst_push_request.cpp
  LIBS parvel_core parvel_testkit TIMEOUT 60)

qc_add_test(NAME parvel_answer_heap
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pushquery/tst_answer_heap.cpp
  LIBS parvel_core parvel_testkit TIMEOUT 300)
