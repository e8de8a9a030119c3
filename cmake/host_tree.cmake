# The host tree: vastel-pack and its tests.
set(VASTEL_WINDOWS_BUILD "" CACHE PATH "The Windows tree, whose runtime folder packs launchers in tests")
set(VASTEL_ZSTD_SOURCE "" CACHE PATH "Debian's libzstd source tree, for its xxHash")
if(NOT EXISTS "${VASTEL_ZSTD_SOURCE}/lib/common/xxhash.c")
  message(FATAL_ERROR "VASTEL_ZSTD_SOURCE (${VASTEL_ZSTD_SOURCE}) holds no zstd source; run `make setup`")
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(CLI11 CONFIG REQUIRED)
find_package(utf8cpp CONFIG REQUIRED)
set(VASTEL_PACK_ZSTD PkgConfig::ZSTD)

if(EXISTS ${CMAKE_SOURCE_DIR}/pack/CMakeLists.txt)
  add_subdirectory(pack)
  # The bench's host programs; the plan probe links the packer's core.
  add_subdirectory(bench)
endif()

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  # The launcher's floors include one way only and vastel-pack includes
  # nothing of them but format/; the second test shows that the checker
  # catches an include that points up or out.
  find_program(VASTEL_PYTHON3 python3 REQUIRED)
  add_test(NAME layering_tree COMMAND ${VASTEL_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/check_layering.py ${CMAKE_SOURCE_DIR})
  add_test(NAME layering_checker COMMAND ${VASTEL_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/layering/check_layering_test.py)
  include(cmake/googletest.cmake)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/pack/CMakeLists.txt)
    add_subdirectory(tests/pack)
  endif()
  add_subdirectory(tests/format)
endif()

# The CMake package: find_package(VastelOnefile) and vastel_add_onefile.
include(CMakePackageConfigHelpers)
# Before 1.0 a minor version may change the function, so only the same
# minor version is taken as compatible.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VastelOnefileConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
# The toolchain file goes with it, for users who cross-build their main
# library on Linux.
install(FILES cmake/package/VastelOnefileConfig.cmake cmake/package/VastelOnefileInputs.cmake
  cmake/package/VastelOnefileListing.cmake cmake/package/VastelOnefileStage.cmake
  ${CMAKE_BINARY_DIR}/VastelOnefileConfigVersion.cmake cmake/mingw-w64-x86_64.cmake
  DESTINATION lib/cmake/VastelOnefile)
install(FILES cmake/package/run_code.h DESTINATION include/vastel)
