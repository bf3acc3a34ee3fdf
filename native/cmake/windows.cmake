# The Windows build (included by CMakeLists.txt when cross-compiling with
# cmake/mingw-w64-x86_64.cmake). Until the Windows interpreter host exists,
# the launcher carries a small test host and a test library in place of the
# interpreter host and the interpreter library.
#
#   -DKYX_DIGEST_TOOL=file  the build machine's kyx-digest (from the Linux
#                           build): it records the check of each carried file
set(KYX_DIGEST_TOOL "" CACHE FILEPATH "kyx-digest built for the build machine")
if(NOT KYX_DIGEST_TOOL)
  message(FATAL_ERROR "set KYX_DIGEST_TOOL to the Linux build's kyx-digest")
endif()

# printf with the C99 formats (%lld, %zu) whatever the system runtime knows.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 UNICODE _UNICODE WIN32_LEAN_AND_MEAN)

add_library(kyx_core STATIC ${kyx_core_sources} platform/platform_win.cpp platform/platform_win_common.cpp
  platform/platform_win_process.cpp platform/platform_win_security.cpp)
target_include_directories(kyx_core PUBLIC lib platform)
target_compile_options(kyx_core PRIVATE -O2)
target_link_libraries(kyx_core PUBLIC ntdll advapi32)

set(windows_tests "${CMAKE_CURRENT_SOURCE_DIR}/../tests/windows")
set(embed_script "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed.cmake")
set(gen "${CMAKE_CURRENT_BINARY_DIR}/gen")

# The test library and the test host that needs it: the pair stands for the
# interpreter library and the interpreter host.
add_library(kyx-test-lib SHARED "${windows_tests}/test_lib.cpp")
set_target_properties(kyx-test-lib PROPERTIES PREFIX "" OUTPUT_NAME kyx-test-lib)
add_executable(kyx-test-host "${windows_tests}/test_host.cpp")
target_link_libraries(kyx-test-host PRIVATE kyx-test-lib)
target_link_options(kyx-test-host PRIVATE -municode -s)
target_link_options(kyx-test-lib PRIVATE -s)

# The launcher: the same main sequence, carrying the pair in two read-only
# sections of its image.
add_custom_command(OUTPUT "${gen}/host.S" "${gen}/host.cpp" "${gen}/lib.S" "${gen}/lib.cpp"
  COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:kyx-test-host> -DSYMBOL=kyx_payload_host -DFORMAT=PE
          -DSECTION=.kyxhost -DASM=${gen}/host.S -DTABLE=${gen}/host.cpp -DDIGEST_TOOL=${KYX_DIGEST_TOOL}
          -P ${embed_script}
  COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:kyx-test-lib> -DSYMBOL=kyx_payload_libperl -DFORMAT=PE
          -DSECTION=.kyxlib -DTARGET_NAME=kyx-test-lib.dll -DASM=${gen}/lib.S -DTABLE=${gen}/lib.cpp
          -DDIGEST_TOOL=${KYX_DIGEST_TOOL} -P ${embed_script}
  DEPENDS kyx-test-host kyx-test-lib "${embed_script}" VERBATIM)
add_executable(kyx-launcher launcher/main.cpp "${gen}/host.S" "${gen}/host.cpp" "${gen}/lib.S" "${gen}/lib.cpp")
target_include_directories(kyx-launcher PRIVATE launcher)
target_link_libraries(kyx-launcher PRIVATE kyx_core)
target_link_options(kyx-launcher PRIVATE -s)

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
