# Lays out the folder that the embedding test packs: the committed files, the
# main library just built and a file large enough to need several refills of
# the payload reader's decode buffer.
# cmake -DFIXTURE=... -DMAIN_LIBRARY=... -DOUT=... -P stage_app.cmake
file(REMOVE_RECURSE "${OUT}")
file(COPY "${FIXTURE}/" DESTINATION "${OUT}")
file(COPY_FILE "${MAIN_LIBRARY}" "${OUT}/main.dll")
set(line "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\n")
string(REPEAT "${line}" 64 block)
set(text "")
foreach(i RANGE 99)
  string(APPEND text "block ${i}\n${block}")
endforeach()
file(WRITE "${OUT}/big.bin" "${text}")
