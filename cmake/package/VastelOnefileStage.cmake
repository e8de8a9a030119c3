# Lays out one application folder for vastel_add_onefile, from nothing each
# time, so that a file dropped from the inputs leaves the payload too.
# -DSTAGE=folder -DDIRECTORY=folder or "" -DBASE_DIR=folder -P this -- main files...
include("${CMAKE_CURRENT_LIST_DIR}/VastelOnefileInputs.cmake")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
if(DIRECTORY)
  file(COPY "${DIRECTORY}/" DESTINATION "${STAGE}")
endif()
foreach(file IN LISTS INPUTS)
  file(COPY "${file}" DESTINATION "${STAGE}")
endforeach()
