# Generates the sources that carry a file inside a program image, without a
# multi-megabyte array literal: an assembly file that includes the file's
# bytes with .incbin, and, for a carried file, a C++ chunk table over them.
#
#   cmake -DINPUT=file -DSYMBOL=name -DASM=out.S
#         [-DTABLE=out.cpp -DDIGEST_TOOL=kyx-digest -DTARGET_NAME=str] -P embed.cmake
#
# Without TABLE the bytes get a terminating zero and form one text constant.
# With TABLE an EmbeddedFile named SYMBOL is written, in chunks of 30000
# bytes with the digest DIGEST_TOOL gives for its content; TARGET_NAME is its file name (none:
# decided at run time).
cmake_minimum_required(VERSION 3.20)

file(SIZE "${INPUT}" size)
if(DIGEST_TOOL)
  execute_process(COMMAND "${DIGEST_TOOL}" --carried "${INPUT}" OUTPUT_VARIABLE digest
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot digest ${INPUT}")
  endif()
endif()
set(bytes "${SYMBOL}_bytes")
if(NOT TABLE)
  set(bytes "${SYMBOL}")
endif()

set(asm "/* Generated from ${INPUT}. */\n")
string(APPEND asm "    .section .rodata\n    .balign 16\n    .globl ${bytes}\n    .type ${bytes}, @object\n")
string(APPEND asm "${bytes}:\n    .incbin \"${INPUT}\"\n")
if(NOT TABLE)
  string(APPEND asm "    .byte 0\n")
endif()
string(APPEND asm "    .size ${bytes}, .-${bytes}\n    .section .note.GNU-stack,\"\",@progbits\n")
file(WRITE "${ASM}" "${asm}")

if(TABLE)
  set(chunk 30000)
  set(rows "")
  set(count 0)
  set(offset 0)
  while(offset LESS size)
    math(EXPR left "${size} - ${offset}")
    set(len ${chunk})
    if(left LESS chunk)
      set(len ${left})
    endif()
    string(APPEND rows "    {${bytes} + ${offset}, ${len}},\n")
    math(EXPR offset "${offset} + ${len}")
    math(EXPR count "${count} + 1")
  endwhile()
  if(count EQUAL 0)
    set(rows "    {nullptr, 0},\n")
  endif()
  if(DEFINED TARGET_NAME)
    set(name "\"${TARGET_NAME}\"")
  else()
    set(name "nullptr")
  endif()
  file(WRITE "${TABLE}" "// Generated from ${INPUT}: ${size} bytes in ${count} chunks.
#include \"extract.h\"

extern \"C\" const unsigned char ${bytes}[];

static const kyx_chunk chunks[] = {
${rows}};

extern const EmbeddedFile ${SYMBOL} = {${name}, ${size}u, ${count}u, chunks, \"${digest}\"};
")
endif()
