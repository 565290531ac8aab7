# Included by OpenCV's build right after its project() (CMAKE_PROJECT_OpenCV_INCLUDE), for the
# x86_64 build only: the imgproc module without optimisation. The option is added once every
# directory has been read, when the module's target exists; it comes after the release flags on
# each compile line, so it is the one that holds.
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL
  target_compile_options opencv_imgproc PRIVATE -O0)
