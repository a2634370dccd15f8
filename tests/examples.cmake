# The example programs (examples/download.cpp, examples/upload.cpp) run
# against the loopback HTTP test server.
if(KORA_BUILD_EXAMPLES)
  add_test(NAME examples_check
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_examples.sh
            ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${KORA_WINEPREFIX}
            ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/httpserver
            ${CMAKE_BINARY_DIR}/examples-check)
  set_tests_properties(examples_check PROPERTIES
    FIXTURES_REQUIRED kora_http_server TIMEOUT 300)
endif()
