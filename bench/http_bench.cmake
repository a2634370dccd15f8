# The HTTP benchmark compares the client with bare WinINet calls.
if(TARGET http_bench)
  target_link_libraries(http_bench PRIVATE wininet)
endif()
