# Cost of one request envelope plus its protection (2048-bit key file), with its parts.
# Run: build/bench/bin/protection_bench [runs] [--quick]
add_executable(protection_bench ${CMAKE_CURRENT_LIST_DIR}/protection/protection_bench.cpp)
target_link_libraries(protection_bench PRIVATE qc_bench_verdict qc_bench_rsa_key parvel_core Qt5::Core)
set_target_properties(protection_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
qc_add_bench(protection_bench)
