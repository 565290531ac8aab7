# Parvel's request protection (checked against the service-side opener in tools/pushservice)
# and its request envelope, user token and data folder.

add_library(parvel_protection_fixtures STATIC
  ${CMAKE_CURRENT_LIST_DIR}/protection/protection_fixtures.h
  ${CMAKE_CURRENT_LIST_DIR}/protection/protection_fixtures.cpp)
target_include_directories(parvel_protection_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR}/protection)
target_link_libraries(parvel_protection_fixtures PUBLIC parvel_core parvel_testkit qc_testsupport Qt5::Core)

qc_add_test(NAME parvel_protection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protection/tst_protection.cpp
  LIBS parvel_protection_fixtures TIMEOUT 240)

# The first instance() call happens once per process: each way of making it has its own test.
qc_add_test(NAME parvel_protection_instance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protection/tst_protection_instance.cpp
  LIBS parvel_protection_fixtures TIMEOUT 120)
qc_add_test(NAME parvel_protection_fallback
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protection/tst_protection_fallback.cpp
  LIBS parvel_protection_fixtures TIMEOUT 120)

qc_add_test(NAME parvel_envelope
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protection/tst_envelope.cpp
  LIBS parvel_protection_fixtures TIMEOUT 60)
