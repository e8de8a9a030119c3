# Lays out a system-test application folder (tests/system/stage_fixture.cmake)
# and adds version.txt, so that two versions of one application differ.
# app_below is app with the main library moved into bin/.
#   -DKIND=app|app_below|bulk -DOUT=<folder> -DMAIN=<main dll> -DVERSION=<text>
set(main_below OFF)
if(KIND STREQUAL "app_below")
  set(KIND app)
  set(main_below ON)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../system/stage_fixture.cmake)
if(main_below)
  file(MAKE_DIRECTORY "${OUT}/bin")
  file(RENAME "${OUT}/app.dll" "${OUT}/bin/app.dll")
endif()
file(WRITE "${OUT}/version.txt" "${VERSION}\n")
