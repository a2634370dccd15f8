# Fault injector: one program against the shipped korautils.dll (linked
# through its import library, loaded from bin/ beside it) that rewrites the
# DLL's import table at run time so that every import that can fail passes
# through a hook (tests/injector/). Its totals line is kept in
# injector-totals.txt of the build tree, which scripts/test.sh prints.
set(KORA_INJ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/injector)
file(GLOB KORA_INJ_TESTS CONFIGURE_DEPENDS ${KORA_INJ_DIR}/injector_*_test.cpp)
add_executable(injector_test ${KORA_INJ_TESTS}
  ${KORA_INJ_DIR}/inject.cpp ${KORA_INJ_DIR}/runner.cpp)
target_link_libraries(injector_test PRIVATE korautils GTest::gtest_main wininet psapi)
target_include_directories(injector_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
kora_static_runtime(injector_test)
add_dependencies(injector_test kora_verfix_full)
add_test(NAME injector_test COMMAND injector_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(KORA_INJ_ENV "KORA_INJECT_TOTALS=${CMAKE_BINARY_DIR}/injector-totals.txt")
if(TEST http_server_start)
  set_tests_properties(injector_test PROPERTIES FIXTURES_REQUIRED kora_http_server)
  list(APPEND KORA_INJ_ENV "KORA_HTTP_STATE=${CMAKE_BINARY_DIR}/httpserver")
endif()
set_tests_properties(injector_test PROPERTIES TIMEOUT 900 ENVIRONMENT "${KORA_INJ_ENV}")
