# The status-line reader behind GenericHTTPClient::GetStatusCode: internal,
# so against the static build.
kora_add_test(httpclient_status SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/httpclient_status.cpp STATIC)
