# The HTTPS client of the module stand-ins against the local service: request latency, requests
# in flight, and upload throughput against the upload sink beside curl, with the peak memory of
# a 1 GiB upload. Run by hand: build the target modules_bench and run
# build/bench/bin/modules_bench (or with --quick).
if(TARGET qc_module_fixture)
  add_executable(modules_bench modules/modules_bench.cpp)
  set_target_properties(modules_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
  target_link_libraries(modules_bench PRIVATE qc_bench_verdict qc_bench_upload_sink qc_module_fixture Qt5::Network)
  add_dependencies(modules_bench Brevik Talvo)
  qc_add_bench(modules_bench)
endif()
