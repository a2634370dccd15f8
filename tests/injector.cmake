# Fault injector: one program against the shipped korautils.dll (linked
# through its import library, loaded from bin/ beside it) that rewrites the
# DLL's import table at run time so that every import that can fail passes
# through a hook (tests/injector/), driven by the fault harness's loop
# (tests/faults/). Each run keeps its totals in
# injector-<family>.txt of the build tree, which scripts/test.sh adds up.
set(KORA_INJ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/injector)
file(GLOB KORA_INJ_TESTS CONFIGURE_DEPENDS ${KORA_INJ_DIR}/injector_*_test.cpp)
add_executable(injector_test ${KORA_INJ_TESTS}
  ${KORA_INJ_DIR}/inject.cpp ${KORA_INJ_DIR}/hooks.cpp ${KORA_INJ_DIR}/books.cpp
  ${KORA_INJ_DIR}/runner.cpp ${KORA_FAULTS_SOURCES})
target_link_libraries(injector_test PRIVATE korautils GTest::gtest_main wininet psapi)
target_include_directories(injector_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
kora_static_runtime(injector_test)
add_dependencies(injector_test kora_verfix_full)
# One CTest test per family, so that they run side by side; each keeps its
# totals in injector-<name>.txt.
# The logger's first record (a module list of every module of the process)
# is the longest scenario: three shards share it.
foreach(part files/0:Injector.FileHelpers:Injector.OsQueries:Injector.Values
             http/0:Injector.HttpClient
             logger/0:Injector.Logger logger/1:Injector.Logger logger/2:Injector.Logger)
  string(REPLACE ":" ";" fields ${part})
  list(GET fields 0 shard)
  list(REMOVE_AT fields 0)
  string(REPLACE ";" ":" filter "${fields}")
  string(REPLACE "/" "_" name ${shard})
  string(REGEX REPLACE "/.*" "" family ${shard})
  string(REGEX REPLACE ".*/" "" index ${shard})
  set(count 1)
  if(family STREQUAL "logger")
    set(count 3)
  endif()
  add_test(NAME injector_${name} COMMAND injector_test --gtest_filter=${filter}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(env "KORA_INJECT_TOTALS=${CMAKE_BINARY_DIR}/injector-${name}.txt"
          "KORA_INJECT_SHARD=${index}/${count}")
  if(TEST http_server_start)
    set_tests_properties(injector_${name} PROPERTIES FIXTURES_REQUIRED kora_http_server)
    list(APPEND env "KORA_HTTP_STATE=${CMAKE_BINARY_DIR}/httpserver")
  endif()
  set_tests_properties(injector_${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "${env}")
endforeach()
