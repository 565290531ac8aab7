# zbar and the three parts of OpenCV that Lindro uses, as the targets PkgConfig::ZBAR, opencv_core,
# opencv_imgproc and opencv_imgcodecs. Included by every folder that builds against them.
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)

# Debian ships OpenCV's CMake package only with the full libopencv-dev, which drags in every
# module; without it the two libraries are found directly.
if(NOT TARGET opencv_core OR NOT TARGET opencv_imgproc OR NOT TARGET opencv_imgcodecs)
  # The static OpenCV of the Windows build names OpenJPEG by the target of OpenJPEG's own
  # package, which only that package defines.
  if(WIN32 AND NOT TARGET openjp2)
    find_package(OpenJPEG CONFIG QUIET)
  endif()
  find_package(OpenCV QUIET COMPONENTS core imgproc imgcodecs)
endif()
if(NOT OpenCV_FOUND AND (NOT TARGET opencv_core OR NOT TARGET opencv_imgproc OR NOT TARGET opencv_imgcodecs))
  find_path(LINDRO_OPENCV_INCLUDE_DIR opencv2/imgcodecs.hpp PATH_SUFFIXES opencv4 REQUIRED)
  foreach(component core imgproc imgcodecs)
    find_library(LINDRO_OPENCV_${component}_LIBRARY opencv_${component} REQUIRED)
    if(NOT TARGET opencv_${component})
      add_library(opencv_${component} UNKNOWN IMPORTED GLOBAL)
      set_target_properties(opencv_${component} PROPERTIES
        IMPORTED_LOCATION ${LINDRO_OPENCV_${component}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${LINDRO_OPENCV_INCLUDE_DIR})
    endif()
  endforeach()
endif()

# Start-up time is dominated by loading shared libraries: keep out every one not called.
function(lindro_link_as_needed target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endif()
endfunction()
