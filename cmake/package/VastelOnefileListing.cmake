# Writes what vastel_add_onefile's inputs hold to LISTING: each input file and
# each entry below DIRECTORY, sorted, with its size and modification time.
# The file is rewritten only when that text changes, so that the pack step,
# which depends on it, runs exactly when a file is added (whatever its time),
# removed, or changed in size or time.
# -DLISTING=file -DDIRECTORY=folder or "" -DBASE_DIR=folder -P this -- main files...
include("${CMAKE_CURRENT_LIST_DIR}/VastelOnefileInputs.cmake")

function(describe out path)
  if(IS_DIRECTORY "${path}")
    set(${out} "${path}/" PARENT_SCOPE)
  elseif(EXISTS "${path}")
    file(SIZE "${path}" size)
    # Microseconds where CMake has them (3.23), whole seconds before.
    if(CMAKE_VERSION VERSION_LESS 3.23)
      file(TIMESTAMP "${path}" time "%s" UTC)
    else()
      file(TIMESTAMP "${path}" time "%s.%f" UTC)
    endif()
    set(${out} "${path}\t${size}\t${time}" PARENT_SCOPE)
  else()
    set(${out} "${path}\tmissing" PARENT_SCOPE)
  endif()
endfunction()

set(lines "")
foreach(file IN LISTS INPUTS)
  describe(line "${file}")
  list(APPEND lines "${line}")
endforeach()
if(DIRECTORY)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${DIRECTORY}/*")
  list(SORT entries)
  foreach(entry IN LISTS entries)
    describe(line "${entry}")
    list(APPEND lines "${line}")
  endforeach()
endif()
string(REPLACE ";" "\n" text "${lines}")

set(old "")
if(EXISTS "${LISTING}")
  file(READ "${LISTING}" old)
endif()
if(NOT old STREQUAL "${text}\n")
  file(WRITE "${LISTING}" "${text}\n")
endif()
