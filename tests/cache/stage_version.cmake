# Lays out a system-test application folder (tests/system/stage_fixture.cmake)
# and adds version.txt, so that two versions of one application differ.
#   -DKIND=app|bulk -DOUT=<folder> -DMAIN=<main dll> -DVERSION=<text>
include(${CMAKE_CURRENT_LIST_DIR}/../system/stage_fixture.cmake)
file(WRITE "${OUT}/version.txt" "${VERSION}\n")
