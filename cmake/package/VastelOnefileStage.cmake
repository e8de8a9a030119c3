# Lays out one application folder for vastel_add_onefile, from nothing each
# time, so that a file dropped from the inputs leaves the payload too.
# -DSTAGE=folder -DDIRECTORY=folder or "" -DMAIN=file -DFILE_LIST=file with one path a line
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
if(DIRECTORY)
  file(COPY "${DIRECTORY}/" DESTINATION "${STAGE}")
endif()
file(COPY "${MAIN}" DESTINATION "${STAGE}")
file(STRINGS "${FILE_LIST}" files)
foreach(file IN LISTS files)
  file(COPY "${file}" DESTINATION "${STAGE}")
endforeach()
