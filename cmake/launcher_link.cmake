# Gathers what vastel-pack links a launcher from into one folder, laid out like
# an installation's lib/vastel, so the build tree works without installing.
set(vastel_runtime_libs vastel_launcher vastel_zstd)
if(TARGET vastel_entry)
  list(APPEND vastel_runtime_libs vastel_entry)
endif()
file(MAKE_DIRECTORY ${VASTEL_RUNTIME_DIR})
find_program(VASTEL_WINDRES NAMES x86_64-w64-mingw32-windres REQUIRED)
file(GENERATE OUTPUT ${VASTEL_RUNTIME_DIR}/toolchain.txt CONTENT
"cxx=${CMAKE_CXX_COMPILER}
windres=${VASTEL_WINDRES}
")
set(runtime_copies)
foreach(lib IN LISTS vastel_runtime_libs)
  list(APPEND runtime_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${lib}> ${VASTEL_RUNTIME_DIR}/)
endforeach()
add_custom_target(vastel_runtime ALL
  ${runtime_copies}
  DEPENDS ${vastel_runtime_libs}
  COMMENT "Gathering the launcher runtime")

install(FILES ${VASTEL_RUNTIME_DIR}/toolchain.txt DESTINATION lib/vastel)
foreach(lib IN LISTS vastel_runtime_libs)
  install(FILES $<TARGET_FILE:${lib}> DESTINATION lib/vastel)
endforeach()
