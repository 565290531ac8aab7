# Parvel's footprint and the cost of one poll.
# Run by hand (build the targets first):
#   build/bench/bin/parvel_idle_bench [seconds, default 60]   resident memory and CPU time of the
#       real Parvel idling beside Quillo.exe, polling the local push service (rate 10), beside a
#       Qt program with a hidden window and libcurl that does nothing (the floor)
#   build/bench/bin/parvel_poll_bench [cycles, default 2000]  one poll cycle in-process: the
#       request with stand-in services (a 2048-bit key) and the parsing of a typical answer, median
#   build/bench/bin/parvel_soak_bench [--minutes N, default 20] [--bound KIB, default 200]  the
#       real Parvel polling once a second through phases of answer kinds: anonymous memory growth
#       per 1,000 polls, file descriptors, CPU time per poll; fails when a phase grows by more
#       than the bound beyond Qt's known share, descriptors grow, or the run is too short to
#       judge every phase (bench/README.md)
#   build/bench/bin/parvel_answer_leak_bench [rounds, default 20000]  heap left allocated per
#       answer, by kind of answer: Qt's JSON classes alone beside Parvel's answer handling
find_package(CURL REQUIRED)
add_executable(parvel_idle_floor ${CMAKE_CURRENT_LIST_DIR}/parvel/parvel_idle_floor.cpp)
target_link_libraries(parvel_idle_floor PRIVATE qc_platform Qt5::Widgets CURL::libcurl)
add_executable(parvel_idle_bench ${CMAKE_CURRENT_LIST_DIR}/parvel/parvel_idle_bench.cpp)
target_link_libraries(parvel_idle_bench PRIVATE qc_bench_parvel_run Qt5::Core)
target_compile_definitions(parvel_idle_bench PRIVATE PARVEL_IDLE_FLOOR="$<TARGET_FILE:parvel_idle_floor>")
set_target_properties(parvel_idle_floor parvel_idle_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
add_dependencies(parvel_idle_bench Parvel Brevik quillo_standin parvel_idle_floor)
qc_add_bench(parvel_idle_bench RESOURCE_LOCK quillo_exe)

add_executable(parvel_poll_bench ${CMAKE_CURRENT_LIST_DIR}/parvel/parvel_poll_bench.cpp)
target_link_libraries(parvel_poll_bench PRIVATE qc_bench_verdict qc_bench_rsa_key parvel_core qc_testsupport Qt5::Core)
set_target_properties(parvel_poll_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)

add_executable(parvel_soak_bench ${CMAKE_CURRENT_LIST_DIR}/parvel/parvel_soak_bench.cpp)
target_link_libraries(parvel_soak_bench PRIVATE qc_bench_parvel_run qc_bench_qt_json Qt5::Core)
set_target_properties(parvel_soak_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
add_dependencies(parvel_soak_bench Parvel Brevik quillo_standin)

add_executable(parvel_answer_leak_bench ${CMAKE_CURRENT_LIST_DIR}/parvel/parvel_answer_leak_bench.cpp)
target_link_libraries(parvel_answer_leak_bench PRIVATE qc_bench_verdict qc_bench_qt_json parvel_core parvel_testkit Qt5::Core)
set_target_properties(parvel_answer_leak_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
qc_add_bench(parvel_soak_bench RESOURCE_LOCK quillo_exe)
qc_add_bench(parvel_poll_bench)
qc_add_bench(parvel_answer_leak_bench)
