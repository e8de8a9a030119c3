# The two launcher templates, finished executables that vastel-pack copies
# and fills in, and the libraries for builds that link a launcher themselves
# (vastel-pack --emit-source). All of them go into one folder laid out like an
# installation's lib/vastel, so the build tree works without installing.
add_library(vastel_template_sections OBJECT ${CMAKE_SOURCE_DIR}/resources/template_sections.S)
set(vastel_template_layout ${CMAKE_SOURCE_DIR}/resources/template_layout.ld)
set(vastel_templates)
foreach(kind gui console)
  set(target vastel_launcher_${kind})
  add_executable(${target} $<TARGET_OBJECTS:vastel_template_sections>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME launcher-${kind}
    RUNTIME_OUTPUT_DIRECTORY ${VASTEL_RUNTIME_DIR} LINK_DEPENDS ${vastel_template_layout})
  target_link_libraries(${target} PRIVATE vastel_entry vastel_launcher)
  if(kind STREQUAL "gui")
    set(subsystem -mwindows)
  else()
    set(subsystem -mconsole)
  endif()
  # Sections aligned in the file as in memory let the loader map the
  # payload's pages straight from the file instead of copying tens of
  # megabytes into private memory at every start (Wine does that copy).
  target_link_options(${target} PRIVATE -municode ${subsystem} -static -s -Wl,--no-insert-timestamp
    -Wl,--file-alignment=4096 -Wl,-T,${vastel_template_layout})
  list(APPEND vastel_templates ${target})
  install(TARGETS ${target} RUNTIME DESTINATION lib/vastel)
endforeach()

# For a build that links its own launcher and adds its resources itself.
install(FILES ${CMAKE_SOURCE_DIR}/resources/launcher.manifest DESTINATION lib/vastel)

set(vastel_runtime_libs vastel_launcher vastel_zstd vastel_entry)
set(runtime_copies)
foreach(lib IN LISTS vastel_runtime_libs)
  list(APPEND runtime_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${lib}> ${VASTEL_RUNTIME_DIR}/)
  install(FILES $<TARGET_FILE:${lib}> DESTINATION lib/vastel)
endforeach()
add_custom_target(vastel_runtime ALL
  ${runtime_copies}
  DEPENDS ${vastel_runtime_libs} ${vastel_templates}
  COMMENT "Gathering the launcher runtime")
