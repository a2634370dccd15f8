# Logger tests: two fixture DLLs that log from their own code, a helper
# program for the tests that need a second process, and a second run of the
# suite under a double-byte ANSI code page.
foreach(fixture a b)
  add_library(logger_fixture_${fixture} SHARED
              ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/logger_fixture.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/logger_fixture.rc)
  set_target_properties(logger_fixture_${fixture} PROPERTIES PREFIX "")
  target_link_libraries(logger_fixture_${fixture} PRIVATE korautils)
  kora_static_runtime(logger_fixture_${fixture})
  kora_keep_logger_calls(logger_fixture_${fixture})
endforeach()

# A plugin that the tests load and free: always at the same address (a fixed
# image base, no address randomisation), so that a copy of it under another
# name, loaded after it was freed, lands where it was.
add_library(logger_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/logger_fixture.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/logger_fixture.rc)
set_target_properties(logger_plugin PROPERTIES PREFIX "")
target_link_libraries(logger_plugin PRIVATE korautils)
kora_static_runtime(logger_plugin)
kora_keep_logger_calls(logger_plugin)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_link_options(logger_plugin PRIVATE -Wl,--image-base=0x3c0000000 -Wl,--disable-dynamicbase)
else()
  target_link_options(logger_plugin PRIVATE -Wl,--image-base=0x6c000000 -Wl,--disable-dynamicbase)
endif()

# tinylog_test.exe links fixture A (loaded at start); fixture B is loaded
# later with LoadLibrary, and the helper is started as a child process.
add_executable(tinylog_child ${CMAKE_CURRENT_SOURCE_DIR}/tinylog_child.cpp)
target_link_libraries(tinylog_child PRIVATE korautils shell32)
kora_static_runtime(tinylog_child)
kora_keep_logger_calls(tinylog_child)
kora_keep_logger_calls(tinylog_test)

target_link_libraries(tinylog_test PRIVATE logger_fixture_a)
target_include_directories(tinylog_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
add_dependencies(tinylog_test logger_fixture_b logger_plugin tinylog_child)

# The same suite's code-page case under code page 936: Wine takes the ANSI
# code page from the locale; the locale is generated into the build tree by
# scripts/prefix.d/50-logger-locale.sh.
add_test(NAME tinylog_cp936 COMMAND tinylog_test --gtest_filter=CodePage936.*
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(tinylog_cp936 PROPERTIES TIMEOUT 300
  ENVIRONMENT "LC_ALL=zh_CN.UTF-8;LOCPATH=${CMAKE_BINARY_DIR}/locale;KORA_EXPECT_ACP=936")

# The logger against a clock of the test's own: internal, so against the
# static build.
kora_add_test(tinylog_clock SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tinylog_clock.cpp STATIC)

# A real full disk and a read-only one: tests/full_disk.sh mounts a small
# tmpfs as a drive of the prefix (as root; skipped otherwise).
add_executable(fulldisk ${CMAKE_CURRENT_SOURCE_DIR}/fulldisk.cpp)
target_link_libraries(fulldisk PRIVATE korautils GTest::gtest_main)
target_include_directories(fulldisk PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
add_dependencies(fulldisk logger_fixture_b)
kora_static_runtime(fulldisk)
kora_keep_logger_calls(fulldisk)
if(CMAKE_HOST_UNIX AND CMAKE_CROSSCOMPILING)
  add_test(NAME logger_full_disk
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/full_disk.sh $<TARGET_FILE:fulldisk> ${KORA_WINEPREFIX})
  set_tests_properties(logger_full_disk PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
