# Debug-log throughput against a bare open-append-close loop under the same named mutex.
# Run: build/bench/bin/debuglog_bench [lines per process [rounds]] [--quick]
add_executable(debuglog_bench ${CMAKE_CURRENT_LIST_DIR}/debuglog/debuglog_bench.cpp)
target_link_libraries(debuglog_bench PRIVATE qc_bench_verdict qc_debuglog Qt5::Core)
set_target_properties(debuglog_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
qc_add_bench(debuglog_bench)
