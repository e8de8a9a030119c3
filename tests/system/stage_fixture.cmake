# Lays out one application folder for a system-test launcher.
#   -DKIND=app|walk|cached*|bulk|bulk_one|cached_bulk|hijack|nodep|plugin* -DOUT=<folder> -DMAIN=<main dll> [-DDEP=<dll>]
# app (and walk and cached, packed otherwise): the main library and a few files, among them an empty one and
#   one that spans two write chunks. bulk (and cached_bulk): the main library and enough files for an
#   unpack that lasts about a second and overflows a small disk. hijack: a main
#   library with its dependency beside it; nodep: the same without it.
#   plugin (and plugin_classic, plugin_cache): the main library in lib, with
#   copies of the genuine dependency to load by bare name beside it and at
#   the top.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")

if(KIND STREQUAL "hijack" OR KIND STREQUAL "nodep")
  file(COPY_FILE "${MAIN}" "${OUT}/app.dll")
  if(KIND STREQUAL "hijack")
    file(COPY_FILE "${DEP}" "${OUT}/vastel_dep.dll")
  endif()
  return()
endif()

if(KIND MATCHES "^plugin")
  file(MAKE_DIRECTORY "${OUT}/lib")
  file(COPY_FILE "${MAIN}" "${OUT}/lib/app.dll")
  file(COPY_FILE "${DEP}" "${OUT}/lib/lib_plugin.dll")
  file(COPY_FILE "${DEP}" "${OUT}/top_plugin.dll")
  return()
endif()

file(COPY_FILE "${MAIN}" "${OUT}/app.dll")

if(KIND STREQUAL "app" OR KIND STREQUAL "walk" OR KIND STREQUAL "cached" OR KIND STREQUAL "cached_default")
  file(WRITE "${OUT}/data/notes.txt" "Notes of the system-test application.\n")
  file(WRITE "${OUT}/empty.dat" "")
  string(REPEAT "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_" 625 chunk)
  file(WRITE "${OUT}/data/deep/nested/two_chunks.bin" "${chunk}x")
  file(WRITE "${OUT}/résumé 日本.txt" "non-ASCII name\n")
  return()
endif()

if(KIND STREQUAL "bulk" OR KIND STREQUAL "bulk_one" OR KIND STREQUAL "cached_bulk")
  # 48 folders of 25 files of 24 KiB: text that differs per file, so that the
  # frame stays small while every byte still has to be written.
  string(REPEAT "bulk content line of the system tests, padded out to sixty-four.\n" 384 body)
  foreach(folder RANGE 1 48)
    foreach(index RANGE 1 25)
      file(WRITE "${OUT}/set${folder}/part${index}.bin" "${folder}/${index}\n${body}")
    endforeach()
  endforeach()
  return()
endif()

message(FATAL_ERROR "unknown fixture kind ${KIND}")
