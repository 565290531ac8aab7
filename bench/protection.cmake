# Cost of one request envelope plus its protection (2048-bit key file), with its parts.
# Run: build/bench/bin/protection_bench [runs]
add_executable(protection_bench ${CMAKE_CURRENT_LIST_DIR}/protection/protection_bench.cpp)
target_link_libraries(protection_bench PRIVATE parvel_core Qt5::Core OpenSSL::Crypto)
set_target_properties(protection_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
