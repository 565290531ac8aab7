# Lindro's start-up, time and memory beside zbarimg and an empty program with the same libraries.
# Run by hand: build the target lindro_bench and run build/bench/bin/lindro_bench (building it
# builds Lindro and the floor program too). It reads the fixtures through Lindro's own reader.
# POSIX only: it measures child processes through fork and wait4.
if(WIN32)
  return()
endif()
include(${PROJECT_SOURCE_DIR}/lindro/dependencies.cmake)

add_executable(lindro_floor lindro/floor_main.cpp)
target_link_libraries(lindro_floor PRIVATE PkgConfig::ZBAR opencv_core opencv_imgcodecs)
lindro_link_as_needed(lindro_floor)

add_executable(lindro_bench lindro/lindro_bench.cpp)
target_link_libraries(lindro_bench PRIVATE lindro_program qc_bench_verdict)
target_compile_definitions(lindro_bench PRIVATE
  LINDRO_PROGRAM="$<TARGET_FILE:Lindro>"
  LINDRO_FLOOR_PROGRAM="$<TARGET_FILE:lindro_floor>"
  LINDRO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/lindro/fixtures")
add_dependencies(lindro_bench Lindro lindro_floor)
set_target_properties(lindro_floor lindro_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
qc_add_bench(lindro_bench)
