# A static, decompression-only zstd for the launcher, built from Debian's
# libzstd source package (fetched by `make setup`). No legacy formats: the
# launcher reads frames of the current format only.
if(NOT EXISTS "${VASTEL_ZSTD_SOURCE}/lib/zstd.h")
  message(FATAL_ERROR "VASTEL_ZSTD_SOURCE (${VASTEL_ZSTD_SOURCE}) holds no zstd source; run `make setup`")
endif()
set(zstd_lib "${VASTEL_ZSTD_SOURCE}/lib")
add_library(vastel_zstd STATIC
  ${zstd_lib}/common/debug.c
  ${zstd_lib}/common/entropy_common.c
  ${zstd_lib}/common/error_private.c
  ${zstd_lib}/common/fse_decompress.c
  ${zstd_lib}/common/xxhash.c
  ${zstd_lib}/common/zstd_common.c
  ${zstd_lib}/decompress/huf_decompress.c
  ${zstd_lib}/decompress/zstd_ddict.c
  ${zstd_lib}/decompress/zstd_decompress.c
  ${zstd_lib}/decompress/zstd_decompress_block.c)
target_compile_definitions(vastel_zstd PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1 XXH_NAMESPACE=ZSTD_)
target_compile_options(vastel_zstd PRIVATE -O3)
target_include_directories(vastel_zstd SYSTEM PUBLIC ${zstd_lib})
set_target_properties(vastel_zstd PROPERTIES OUTPUT_NAME vastel_zstd)

# The whole library, compressor and multithreading included, for the Windows
# vastel-pack. It is built from the same source as the host's libzstd, so the
# two tools write the same frames.
file(GLOB vastel_zstd_full_sources ${zstd_lib}/common/*.c ${zstd_lib}/compress/*.c ${zstd_lib}/decompress/*.c)
add_library(vastel_zstd_full STATIC ${vastel_zstd_full_sources})
target_compile_definitions(vastel_zstd_full PRIVATE ZSTD_MULTITHREAD=1 ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1
  XXH_NAMESPACE=ZSTD_)
target_compile_options(vastel_zstd_full PRIVATE -O3)
target_include_directories(vastel_zstd_full SYSTEM PUBLIC ${zstd_lib})
