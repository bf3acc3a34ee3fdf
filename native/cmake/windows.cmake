# The Windows build (included by CMakeLists.txt when cross-compiling with
# cmake/mingw-w64-x86_64.cmake): the launcher carrying a small test host and
# a test library, for the tests of the launcher itself; and, when the Windows
# Perl is there, the interpreter host and the launcher that carries it with
# the interpreter library.
#
#   -DKYX_DIGEST_TOOL=file  the build machine's kyx-digest (from the Linux
#                           build): it records the check of each carried file
#   -DKYX_WINDOWS_PERL=dir  the Windows Perl (bin/perl5NN.dll, lib/CORE with
#                           its headers and import library libperl5NN.a)
#   -DKYX_BOOTSTRAP=file    the bootstrap script the interpreter host carries
set(KYX_DIGEST_TOOL "" CACHE FILEPATH "kyx-digest built for the build machine")
set(KYX_WINDOWS_PERL "" CACHE PATH "the Windows Perl; empty: no interpreter host")
set(KYX_BOOTSTRAP "${CMAKE_CURRENT_SOURCE_DIR}/../bootstrap/kyx.pl" CACHE FILEPATH "bootstrap script of the interpreter host")
if(NOT KYX_DIGEST_TOOL)
  message(FATAL_ERROR "set KYX_DIGEST_TOOL to the Linux build's kyx-digest")
endif()

# printf with the C99 formats (%lld, %zu) whatever the system runtime knows.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 UNICODE _UNICODE WIN32_LEAN_AND_MEAN)

# zlib for the archive unpacker, linked statically (libz-mingw-w64-dev).
find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(kyx_core STATIC ${kyx_core_sources} lib/unzip.cpp lib/unpack_inc.cpp
  platform/platform_win.cpp platform/platform_win_common.cpp
  platform/platform_win_process.cpp platform/platform_win_security.cpp)
target_include_directories(kyx_core PUBLIC lib platform)
target_compile_options(kyx_core PRIVATE -O2)
target_link_libraries(kyx_core PUBLIC ${ZLIB_STATIC} ntdll advapi32)

set(windows_tests "${CMAKE_CURRENT_SOURCE_DIR}/../tests/windows")
set(embed_script "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed.cmake")

# A launcher that carries HOST_FILE (built by HOST_TARGET) and the library
# LIB_FILE (by LIB_TARGET, or a file) in two read-only sections of its image;
# the library is written under LIB_NAME.
function(kyx_add_windows_launcher launcher host_target lib_file lib_name)
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/gen/${launcher}")
  set(lib_depends "${lib_file}")
  if(TARGET "${lib_file}")
    set(lib_depends "${lib_file}")
    set(lib_file "$<TARGET_FILE:${lib_file}>")
  endif()
  add_custom_command(OUTPUT "${gen}/host.S" "${gen}/host.cpp" "${gen}/lib.S" "${gen}/lib.cpp"
    COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:${host_target}> -DSYMBOL=kyx_payload_host -DFORMAT=PE
            -DSECTION=.kyxhost -DASM=${gen}/host.S -DTABLE=${gen}/host.cpp -DDIGEST_TOOL=${KYX_DIGEST_TOOL}
            -P ${embed_script}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${lib_file} -DSYMBOL=kyx_payload_libperl -DFORMAT=PE
            -DSECTION=.kyxlib -DTARGET_NAME=${lib_name} -DASM=${gen}/lib.S -DTABLE=${gen}/lib.cpp
            -DDIGEST_TOOL=${KYX_DIGEST_TOOL} -P ${embed_script}
    DEPENDS ${host_target} ${lib_depends} "${embed_script}" VERBATIM)
  add_executable(${launcher} launcher/main.cpp launcher/payload_dll.cpp
    "${gen}/host.S" "${gen}/host.cpp" "${gen}/lib.S" "${gen}/lib.cpp")
  target_include_directories(${launcher} PRIVATE launcher)
  target_link_libraries(${launcher} PRIVATE kyx_core)
  target_link_options(${launcher} PRIVATE -s)
endfunction()

# The test library and the test host that needs it: the pair stands for the
# interpreter library and the interpreter host in the launcher's own tests.
add_library(kyx-test-lib SHARED "${windows_tests}/test_lib.cpp")
set_target_properties(kyx-test-lib PROPERTIES PREFIX "" OUTPUT_NAME kyx-test-lib)
add_executable(kyx-test-host "${windows_tests}/test_host.cpp")
target_link_libraries(kyx-test-host PRIVATE kyx-test-lib)
target_link_options(kyx-test-host PRIVATE -municode -s)
target_link_options(kyx-test-lib PRIVATE -s)
kyx_add_windows_launcher(kyx-test-launcher kyx-test-host kyx-test-lib kyx-test-lib.dll)

# The interpreter host, from the same sources as on Linux, embedding the
# Windows Perl through its import library; the launcher carries it and the
# interpreter library under its own name.
if(KYX_WINDOWS_PERL)
  set(perl_core "${KYX_WINDOWS_PERL}/lib/CORE")
  file(GLOB perl_import_lib "${perl_core}/libperl5*.a")
  file(GLOB perl_dll "${KYX_WINDOWS_PERL}/bin/perl5*.dll")
  if(NOT perl_import_lib OR NOT perl_dll OR NOT EXISTS "${perl_core}/perl.h")
    message(FATAL_ERROR "no Windows Perl in ${KYX_WINDOWS_PERL} (bin/perl5NN.dll, lib/CORE/perl.h, lib/CORE/libperl5NN.a)")
  endif()
  get_filename_component(perl_dll_name "${perl_dll}" NAME)
  # The interpreter's own compile definitions (WIN32, PERL_IMPLICIT_SYS and
  # the like) are in its configuration, not in its headers.
  file(STRINGS "${KYX_WINDOWS_PERL}/lib/Config_heavy.pl" perl_ccflags REGEX "^ccflags='")
  string(REGEX REPLACE "^ccflags='(.*)'$" "\\1" perl_ccflags "${perl_ccflags}")
  separate_arguments(perl_ccflags UNIX_COMMAND "${perl_ccflags}")
  list(FILTER perl_ccflags INCLUDE REGEX "^-D")
  message(STATUS "Windows Perl: ${perl_dll_name}, ${perl_ccflags}")

  set(gen "${CMAKE_CURRENT_BINARY_DIR}/gen/kyx-host")
  get_filename_component(bootstrap "${KYX_BOOTSTRAP}" ABSOLUTE)
  kyx_bootstrap_script("${bootstrap}" "${gen}/bootstrap.pl")
  add_custom_command(OUTPUT "${gen}/bootstrap.S"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${gen}/bootstrap.pl -DSYMBOL=kyx_bootstrap_text -DFORMAT=PE -DASM=${gen}/bootstrap.S
            -P ${embed_script}
    DEPENDS "${gen}/bootstrap.pl" "${embed_script}" VERBATIM)
  add_executable(kyx-host ${KYX_HOST_SOURCES} "${gen}/bootstrap.S")
  target_include_directories(kyx-host PRIVATE "${perl_core}")
  # The interpreter's headers define WIN32_LEAN_AND_MEAN their own way.
  target_compile_options(kyx-host PRIVATE ${perl_ccflags} -UWIN32_LEAN_AND_MEAN -Wno-unused-parameter -Wno-register
                                          -Wno-volatile -Wno-missing-field-initializers -Wno-cast-function-type)
  target_compile_definitions(kyx-host PRIVATE KYX_PERL_DLEXT="dll" KYX_LIBPERL_NAME="${perl_dll_name}")
  target_link_libraries(kyx-host PRIVATE kyx_core ${perl_import_lib})
  target_link_options(kyx-host PRIVATE -s)
  kyx_add_windows_launcher(kyx-launcher kyx-host "${perl_dll}" "${perl_dll_name}")
endif()

# Unit tests: the shared procedures that do not need POSIX, and the Windows
# platform layer itself. GoogleTest is built from Debian's sources.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest "${CMAKE_CURRENT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
set(unit "${CMAKE_CURRENT_SOURCE_DIR}/tests")
add_executable(kyx-unit-tests
  "${unit}/test_support.cpp" "${unit}/env_store_test.cpp" "${unit}/launch_env_test.cpp" "${unit}/crc32_test.cpp"
  "${unit}/command_line_test.cpp" "${unit}/utf16_test.cpp" "${windows_tests}/platform_win_test.cpp")
target_include_directories(kyx-unit-tests PRIVATE "${unit}")
target_link_libraries(kyx-unit-tests PRIVATE kyx_core gtest gtest_main)
# GCC 12 warns wrongly about string concatenation inside its own headers.
target_compile_options(kyx-unit-tests PRIVATE -Wno-restrict)

# Ends the launcher while its host runs, for the test that the host goes too.
add_executable(kyx-test-driver "${windows_tests}/test_driver.cpp")
target_link_options(kyx-test-driver PRIVATE -municode -s)
