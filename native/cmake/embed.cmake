# Generates the sources that carry a file inside a program image, without a
# multi-megabyte array literal: an assembly file that includes the file's
# bytes with .incbin, and, for a carried file, a C++ table describing it.
#
#   cmake -DINPUT=file -DSYMBOL=name -DASM=out.S
#         [-DTABLE=out.cpp -DDIGEST_TOOL=kyx-digest -DTARGET_NAME=str] -P embed.cmake
#
# Without TABLE the bytes get a terminating zero and form one text constant.
# With TABLE they go into the unloaded section ".kyx.SYMBOL" and an
# EmbeddedFile named SYMBOL records its size, the digest DIGEST_TOOL gives
# for its content and the section; TARGET_NAME is its file name (none:
# decided at run time). -DFORMAT=PE writes for a Windows image instead: a
# carried file goes into a read-only section named SECTION (at most eight
# characters), a text constant into the read-only data.
cmake_minimum_required(VERSION 3.20)

if(NOT FORMAT)
  set(FORMAT ELF)
endif()
if(NOT SECTION)
  set(SECTION ".kyx.${SYMBOL}")
endif()

file(SIZE "${INPUT}" size)
set(bytes "${INPUT}")
if(TABLE)
  execute_process(COMMAND "${DIGEST_TOOL}" --carried "${INPUT}" OUTPUT_VARIABLE digest
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot digest ${INPUT}")
  endif()
  set(bytes "${ASM}.z")
  get_filename_component(out_dir "${ASM}" DIRECTORY)
  file(MAKE_DIRECTORY "${out_dir}")
  execute_process(COMMAND "${DIGEST_TOOL}" --deflate "${INPUT}" "${bytes}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot deflate ${INPUT}")
  endif()
  file(SIZE "${bytes}" stored_size)
endif()

set(asm "/* Generated from ${INPUT}. */\n")
if(FORMAT STREQUAL "PE" AND NOT TABLE)
  string(APPEND asm "    .section .rdata,\"dr\"\n    .balign 16\n    .globl ${SYMBOL}\n")
  string(APPEND asm "${SYMBOL}:\n    .incbin \"${INPUT}\"\n    .byte 0\n")
elseif(FORMAT STREQUAL "PE")
  # Sections of a PE image are mapped, not read, when the program starts:
  # the pages of this one are never touched.
  string(APPEND asm "    .section ${SECTION},\"dr\"\n    .incbin \"${bytes}\"\n")
elseif(TABLE)
  # A section that is never loaded: the linker places it after everything
  # the program needs to start, and the launcher reads it from its own file.
  string(APPEND asm "    .section ${SECTION},\"\",@progbits\n    .incbin \"${bytes}\"\n")
else()
  string(APPEND asm "    .section .rodata\n    .balign 16\n    .globl ${SYMBOL}\n    .type ${SYMBOL}, @object\n")
  string(APPEND asm "${SYMBOL}:\n    .incbin \"${INPUT}\"\n    .byte 0\n    .size ${SYMBOL}, .-${SYMBOL}\n")
endif()
if(FORMAT STREQUAL "ELF")
  string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
endif()
file(WRITE "${ASM}" "${asm}")

if(TABLE)
  if(DEFINED TARGET_NAME)
    set(name "\"${TARGET_NAME}\"")
  else()
    set(name "nullptr")
  endif()
  file(WRITE "${TABLE}" "// Generated from ${INPUT}: ${size} bytes, ${stored_size} deflated.
#include \"extract.h\"

extern const EmbeddedFile ${SYMBOL} = {${name}, ${size}u, \"${digest}\", \"${SECTION}\", ${stored_size}u};
")
endif()
