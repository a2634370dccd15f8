# The status-line reader behind GenericHTTPClient::GetStatusCode: internal,
# so against the static build.
kora_add_test(httpclient_status SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/httpclient_status.cpp STATIC)

# The multipart body against hostile arguments and files, on the loopback
# test server.
if(TEST httpclient_multipart_test)
  set_tests_properties(httpclient_multipart_test PROPERTIES
    FIXTURES_REQUIRED kora_http_server
    ENVIRONMENT "KORA_HTTP_STATE=${CMAKE_BINARY_DIR}/httpserver")
endif()
