# Writes a C++ source that carries the game-data file DATA inside the program as
# extern "C" SYMBOL[] .. SYMBOL_end[]. The data's hash is part of the source, so
# a compiler cache never hands back an object with older data. The source is
# rewritten only when the data changed.
file(SHA256 "${DATA}" digest)
set(text "// Generated from ${DATA}: the game data inside the program.
// sha256 ${digest}
asm(\".section .rodata\\n\"
    \".balign 16\\n\"
    \".globl ${SYMBOL}\\n\"
    \".type ${SYMBOL}, %object\\n\"
    \"${SYMBOL}:\\n\"
    \".incbin \\\"${DATA}\\\"\\n\"
    \".globl ${SYMBOL}_end\\n\"
    \"${SYMBOL}_end:\\n\"
    \".previous\\n\");
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
