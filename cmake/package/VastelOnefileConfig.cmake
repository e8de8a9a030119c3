# find_package(VastelOnefile): vastel-pack from this installation and
# vastel_add_onefile, which packs an application into a one-file launcher at
# build time. Everything is found relative to this file, so the installation
# can be moved or copied as a whole.
#
#   vastel_add_onefile(NAME MAIN <dll target or file> [DIRECTORY dir] [FILES file...]
#                      [CONSOLE] [ICON file] [COMPANY text] [PRODUCT text]
#                      [APP_VERSION text] [FILE_VERSION A.B.C.D] [PRODUCT_VERSION A.B.C.D])
#
# makes NAME.exe in the current binary folder, and a target NAME that builds
# it. The application folder holds DIRECTORY's contents, the main library and
# each of FILES, by its own name, at the top. It is packed again whenever the
# main library, one of the files, the icon or vastel-pack itself changes.

if(CMAKE_VERSION VERSION_LESS 3.17)
  set(VastelOnefile_FOUND FALSE)
  set(VastelOnefile_NOT_FOUND_MESSAGE "VastelOnefile needs CMake 3.17 or later")
  return()
endif()

# The program, from the installation this file belongs to; found again from
# the function's own location at each call, so that a call from any folder
# of the project sees the same one.
function(_vastel_pack_program out config_dir)
  get_filename_component(prefix "${config_dir}/../../.." ABSOLUTE)
  if(CMAKE_HOST_WIN32)
    set(${out} "${prefix}/bin/vastel-pack.exe" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/bin/vastel-pack" PARENT_SCOPE)
  endif()
endfunction()

_vastel_pack_program(VASTEL_PACK_EXECUTABLE "${CMAKE_CURRENT_LIST_DIR}")
if(NOT EXISTS "${VASTEL_PACK_EXECUTABLE}")
  set(VastelOnefile_FOUND FALSE)
  set(VastelOnefile_NOT_FOUND_MESSAGE "${VASTEL_PACK_EXECUTABLE} is missing from the installation")
  return()
endif()
if(NOT TARGET VastelOnefile::vastel-pack)
  add_executable(VastelOnefile::vastel-pack IMPORTED)
  set_target_properties(VastelOnefile::vastel-pack PROPERTIES IMPORTED_LOCATION "${VASTEL_PACK_EXECUTABLE}")
endif()

function(vastel_add_onefile name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE"
    "MAIN;DIRECTORY;ICON;COMPANY;PRODUCT;APP_VERSION;FILE_VERSION;PRODUCT_VERSION" "FILES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vastel_add_onefile(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_MAIN)
    message(FATAL_ERROR "vastel_add_onefile(${name}): MAIN names no main library")
  endif()

  _vastel_pack_program(pack "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  set(stage_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VastelOnefileStage.cmake")
  set(depends "${pack}" "${stage_script}")
  if(TARGET ${arg_MAIN})
    set(main_file "$<TARGET_FILE:${arg_MAIN}>")
    set(main_name "$<TARGET_FILE_NAME:${arg_MAIN}>")
    list(APPEND depends ${arg_MAIN} "${main_file}")
  else()
    get_filename_component(main_file "${arg_MAIN}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(main_name "${main_file}" NAME)
    list(APPEND depends "${main_file}")
  endif()

  set(directory "")
  if(arg_DIRECTORY)
    get_filename_component(directory "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    # A file added to or removed from the folder reconfigures, so that the
    # dependency list stays whole.
    file(GLOB_RECURSE directory_files CONFIGURE_DEPENDS "${directory}/*")
    list(APPEND depends ${directory_files})
  endif()
  set(files "")
  foreach(file IN LISTS arg_FILES)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND files "${file}")
    list(APPEND depends "${file}")
  endforeach()

  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${name}.onefile")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  set(options "")
  if(arg_CONSOLE)
    list(APPEND options --console)
  endif()
  if(arg_ICON)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options --icon "${icon}")
    list(APPEND depends "${icon}")
  endif()
  foreach(pair COMPANY:--company PRODUCT:--product APP_VERSION:--app-version FILE_VERSION:--file-version
               PRODUCT_VERSION:--product-version)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 option)
    if(DEFINED arg_${key})
      list(APPEND options ${option} "${arg_${key}}")
    endif()
  endforeach()

  # The file list travels through a file, rewritten only when it changes,
  # so that configuring again repacks nothing.
  set(file_list "${CMAKE_CURRENT_BINARY_DIR}/${name}.onefile-files.txt")
  string(REPLACE ";" "\n" file_lines "${files}")
  file(GENERATE OUTPUT "${file_list}" CONTENT "${file_lines}\n")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DSTAGE=${stage}" "-DDIRECTORY=${directory}" "-DMAIN=${main_file}"
            "-DFILE_LIST=${file_list}" -P "${stage_script}"
    COMMAND "${pack}" pack "${stage}" --main "${main_name}" -o "${output}" --quiet ${options}
    DEPENDS ${depends} "${file_list}"
    COMMENT "Packing ${name}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_property(TARGET ${name} PROPERTY VASTEL_ONEFILE_EXECUTABLE "${output}")
endfunction()
