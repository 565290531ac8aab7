# Fennox uploading large dumps through the network module to a fast HTTPS sink, beside curl
# posting the same files: wall time, throughput and Fennox's peak resident memory.
# Run by hand: build the target fennox_upload_bench, then
#   build/bench/bin/fennox_upload_bench [MiB per file, default 256] [files, default 4] [--quick]
add_executable(fennox_upload_bench ${CMAKE_CURRENT_LIST_DIR}/fennox/fennox_upload_bench.cpp)
target_link_libraries(fennox_upload_bench PRIVATE qc_bench_verdict qc_bench_upload_sink qc_testsupport Qt5::Core)
set_target_properties(fennox_upload_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
add_dependencies(fennox_upload_bench Fennox Talvo)
qc_add_bench(fennox_upload_bench)
