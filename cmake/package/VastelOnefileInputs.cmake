# Included by the build-time scripts of vastel_add_onefile: sets INPUTS to
# the main library and the files named after "--" on the script's command
# line, each made absolute against BASE_DIR. An argument may hold a list (a
# generator expression that gives several files) or nothing (one that gives
# none for this configuration).
cmake_minimum_required(VERSION 3.17)
set(INPUTS "")
set(after_separator FALSE)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last_argument})
  set(argument "${CMAKE_ARGV${index}}")
  if(after_separator)
    foreach(file IN LISTS argument)
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${BASE_DIR}")
      list(APPEND INPUTS "${file}")
    endforeach()
  elseif(argument STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
