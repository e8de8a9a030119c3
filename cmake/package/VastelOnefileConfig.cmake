# find_package(VastelOnefile): vastel-pack from this installation, the
# header declaring run_code (VastelOnefile::run_code) and vastel_add_onefile,
# which packs an application into a one-file launcher at build time.
# Everything is found relative to this file, so the installation can be moved
# or copied as a whole.
#
#   vastel_add_onefile(NAME MAIN <dll target, file or generator expression>
#                      [DIRECTORY dir] [FILES <target, file or generator expression>...]
#                      [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir]
#                      [any keyword of _vastel_pack_options below])
#
# makes OUTPUT_DIRECTORY/OUTPUT_NAME.exe (by default NAME.exe in the current
# binary folder) and a target NAME that builds it. The application folder
# holds DIRECTORY's contents, the main library and each of FILES, by its own
# name, at the top. It is packed again whenever a file is added to or
# removed from DIRECTORY, any input's size or time changes, an option
# changes, or vastel-pack itself changes.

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
if(NOT TARGET VastelOnefile::run_code)
  get_filename_component(_vastel_include "${CMAKE_CURRENT_LIST_DIR}/../../../include" ABSOLUTE)
  add_library(VastelOnefile::run_code INTERFACE IMPORTED)
  set_target_properties(VastelOnefile::run_code PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_vastel_include}")
  unset(_vastel_include)
endif()

# Every pack option, as keyword, kind and vastel-pack option: a new option
# of vastel-pack is one line here. A flag takes no value; a file is taken
# relative to the calling folder and packs again when it changes; a folder is
# taken relative to the calling folder; a value is passed as it is.
set(_vastel_pack_options
  CONSOLE         flag   --console
  CACHE           flag   --cache
  NO_CHECKSUM     flag   --no-checksum
  STRICT          flag   --strict
  ICON            file   --icon
  RUNTIME_DIR     folder --runtime-dir
  COMPANY         value  --company
  PRODUCT         value  --product
  APP_VERSION     value  --app-version
  FILE_VERSION    value  --file-version
  PRODUCT_VERSION value  --product-version
  DESCRIPTION     value  --description
  COPYRIGHT       value  --copyright
  ORIGINAL_FILENAME value --original-filename
  INTERNAL_NAME   value  --internal-name
  COMMENTS        value  --comments
  EXECUTION_LEVEL value  --execution-level
  DPI_AWARE       value  --dpi-aware
  UNPACK_TO       value  --unpack-to
  CACHE_VERIFY    value  --cache-verify
  CLEANUP         value  --cleanup
  DLL_SEARCH      value  --dll-search
  ERROR_DIALOG    value  --error-dialog
  UNPACK_THREADS  value  --unpack-threads
  LEVEL           value  --level
  THREADS         value  --threads
  WINDOW_LOG      value  --window-log
)

# A generator expression is evaluated only when the build system is
# written, so it cannot be made absolute here: a relative result is taken
# from the calling source folder by the scripts and by DEPENDS alike.
function(_vastel_input out item)
  if(TARGET "${item}")
    set(${out} "$<TARGET_FILE:${item}>" PARENT_SCOPE)
  elseif(item MATCHES "\\$<")
    set(${out} "${item}" PARENT_SCOPE)
  else()
    get_filename_component(item "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(${out} "${item}" PARENT_SCOPE)
  endif()
endfunction()

function(vastel_add_onefile name)
  set(flags "")
  set(values MAIN DIRECTORY OUTPUT_NAME OUTPUT_DIRECTORY)
  set(table ${_vastel_pack_options})
  while(table)
    list(POP_FRONT table key kind option)
    if(kind STREQUAL "flag")
      list(APPEND flags ${key})
    else()
      list(APPEND values ${key})
    endif()
  endwhile()
  cmake_parse_arguments(PARSE_ARGV 1 arg "${flags}" "${values}" "FILES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vastel_add_onefile(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "vastel_add_onefile(${name}): no value after ${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  if(NOT arg_MAIN)
    message(FATAL_ERROR "vastel_add_onefile(${name}): MAIN names no main library")
  endif()

  _vastel_pack_program(pack "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  set(stage_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VastelOnefileStage.cmake")
  set(listing_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VastelOnefileListing.cmake")
  set(inputs_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VastelOnefileInputs.cmake")

  _vastel_input(main_file "${arg_MAIN}")
  if(TARGET "${arg_MAIN}")
    set(main_name "$<TARGET_FILE_NAME:${arg_MAIN}>")
  elseif(main_file MATCHES "\\$<")
    if(CMAKE_VERSION VERSION_LESS 3.24)
      message(FATAL_ERROR "vastel_add_onefile(${name}): MAIN as a generator expression needs CMake 3.24 or later")
    endif()
    set(main_name "$<PATH:GET_FILENAME,${main_file}>")
  else()
    get_filename_component(main_name "${main_file}" NAME)
  endif()
  set(inputs "${main_file}")
  foreach(file IN LISTS arg_FILES)
    _vastel_input(file "${file}")
    list(APPEND inputs "${file}")
  endforeach()

  set(directory "")
  if(arg_DIRECTORY)
    get_filename_component(directory "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(output_name "${name}")
  if(arg_OUTPUT_NAME)
    string(REGEX REPLACE "\\.[eE][xX][eE]$" "" output_name "${arg_OUTPUT_NAME}")
  endif()
  set(output_dir "${CMAKE_CURRENT_BINARY_DIR}")
  if(arg_OUTPUT_DIRECTORY)
    get_filename_component(output_dir "${arg_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(output "${output_dir}/${output_name}.exe")

  set(options "")
  set(option_depends "")
  set(table ${_vastel_pack_options})
  while(table)
    list(POP_FRONT table key kind option)
    if(kind STREQUAL "flag")
      if(arg_${key})
        list(APPEND options ${option})
      endif()
    elseif(DEFINED arg_${key})
      set(value "${arg_${key}}")
      if(kind STREQUAL "file" OR kind STREQUAL "folder")
        get_filename_component(value "${value}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      if(kind STREQUAL "file")
        list(APPEND option_depends "${value}")
      endif()
      list(APPEND options ${option} "${value}")
    endif()
  endwhile()

  # The scripts take the main library and the files on their command lines,
  # where a target's file in a generator expression makes CMake build that
  # target first; in DEPENDS it would not.
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${name}.onefile")
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${name}.onefile-listing.txt")

  # What the inputs hold, written at every build but rewritten only when it
  # changes: the pack step depends on it, so that a file added with an old
  # time or a file removed packs again, and an unchanged folder packs nothing.
  add_custom_target(${name}_listing
    COMMAND "${CMAKE_COMMAND}" "-DLISTING=${listing}" "-DDIRECTORY=${directory}"
            "-DBASE_DIR=${CMAKE_CURRENT_SOURCE_DIR}" -P "${listing_script}" -- ${inputs}
    BYPRODUCTS "${listing}"
    COMMENT "Listing the inputs of ${output_name}.exe"
    VERBATIM)

  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DSTAGE=${stage}" "-DDIRECTORY=${directory}"
            "-DBASE_DIR=${CMAKE_CURRENT_SOURCE_DIR}" -P "${stage_script}" -- ${inputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND "${pack}" pack "${stage}" --main "${main_name}" -o "${output}" --quiet ${options}
    DEPENDS "${pack}" "${stage_script}" "${inputs_script}" "${listing}" ${inputs} ${option_depends}
    COMMENT "Packing ${output_name}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  add_dependencies(${name} ${name}_listing)
  set_property(TARGET ${name} PROPERTY VASTEL_ONEFILE_EXECUTABLE "${output}")
endfunction()
