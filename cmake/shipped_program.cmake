# What every program that ships gets on Windows:
#
#   qc_shipped_program(<executable target> "<file description>")
#
# - its manifest and version information (qc_windows_resources);
# - a link map beside it (<program>.exe.map), which lists every archive member the linker took:
#   the release package reads the maps to know which libraries went into each program, and so
#   which licence notices must ship with it.
#
# Anywhere but on Windows it does nothing.
function(qc_shipped_program target description)
  qc_windows_resources(${target} "${description}")
  if(WIN32 AND NOT MSVC)
    target_link_options(${target} PRIVATE "-Wl,-Map=$<TARGET_FILE:${target}>.map")
  endif()
endfunction()
