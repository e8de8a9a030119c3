# The Windows tree: the launcher library, its zstd, the test programs.
set(VASTEL_ZSTD_SOURCE "" CACHE PATH "Debian's libzstd source tree")
set(VASTEL_PACK "" CACHE FILEPATH "The host tree's vastel-pack, used to make test payloads")
set(VASTEL_PACK_EXE_TEST "" CACHE FILEPATH "The host tree's test of vastel-pack.exe against vastel-pack")

set(VASTEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

enable_language(ASM)
include(cmake/zstd_windows.cmake)

# The launcher itself: plain procedural code, no exceptions, wide entry.
set(VASTEL_LAUNCHER_FLAGS -fno-exceptions -municode -Wall -Wextra -O2)
add_library(vastel_launcher STATIC)
target_compile_options(vastel_launcher PRIVATE ${VASTEL_LAUNCHER_FLAGS})
target_compile_definitions(vastel_launcher PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
target_include_directories(vastel_launcher PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vastel_launcher PUBLIC vastel_zstd shell32 advapi32)

add_subdirectory(console)
add_subdirectory(paths)
add_subdirectory(files)
add_subdirectory(unpack)
add_subdirectory(cache)
add_subdirectory(launcher)
add_subdirectory(resources)

# What an installed vastel-pack packs with (the launcher templates), gathered
# in one folder so that the build tree can be used like an installation.
set(VASTEL_RUNTIME_DIR ${CMAKE_BINARY_DIR}/runtime)
include(cmake/launcher_templates.cmake)

include(cmake/pack_windows.cmake)

add_subdirectory(examples/hello)
# The bench's Windows programs, among them launchers linked like the templates.
add_subdirectory(bench)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  include(cmake/googletest.cmake)
  add_subdirectory(tests)
endif()
