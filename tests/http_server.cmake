# The HTTP client's end-to-end suite talks to a loopback test server
# (tests/http/server.py). A setup test starts it for this build tree and a
# cleanup test stops it by its pid; the suite finds its ports through
# KORA_HTTP_STATE (the server's state folder).
set(KORA_HTTP_FIXTURE ${CMAKE_CURRENT_SOURCE_DIR}/http/fixture.sh)
add_test(NAME http_server_start COMMAND sh ${KORA_HTTP_FIXTURE} start ${CMAKE_BINARY_DIR})
add_test(NAME http_server_stop COMMAND sh ${KORA_HTTP_FIXTURE} stop ${CMAKE_BINARY_DIR})
set_tests_properties(http_server_start PROPERTIES FIXTURES_SETUP kora_http_server TIMEOUT 300)
set_tests_properties(http_server_stop PROPERTIES FIXTURES_CLEANUP kora_http_server)
foreach(t http_server_test http_hostile_test)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES
      FIXTURES_REQUIRED kora_http_server
      ENVIRONMENT "KORA_HTTP_STATE=${CMAKE_BINARY_DIR}/httpserver")
  endif()
endforeach()
