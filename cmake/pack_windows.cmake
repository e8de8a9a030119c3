# vastel-pack.exe: the same sources as the host tool, cross-built and linked
# statically, so that it imports system DLLs only. CLI11 and utfcpp are
# header-only; their headers come from the host's Debian packages. zstd is
# the full static library of zstd_windows.cmake.
find_path(VASTEL_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
find_path(VASTEL_UTF8CPP_INCLUDE utf8.h PATHS /usr/include/utf8cpp NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
# CLI/ sits in the host's /usr/include, which must not be searched by the
# cross compiler, so only that folder is copied into the tree.
set(cli11_copy ${CMAKE_BINARY_DIR}/host-headers)
file(COPY ${VASTEL_CLI11_INCLUDE}/CLI DESTINATION ${cli11_copy})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cli11_copy})
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${cli11_copy})
add_library(utf8cpp INTERFACE IMPORTED)
set_target_properties(utf8cpp PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VASTEL_UTF8CPP_INCLUDE})
set_target_properties(utf8cpp PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VASTEL_UTF8CPP_INCLUDE})
set(VASTEL_PACK_ZSTD vastel_zstd_full)
add_subdirectory(pack)
