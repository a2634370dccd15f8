# The codec benchmark sets the library beside the system's own codec.
if(TARGET tbuffer_bench)
  target_link_libraries(tbuffer_bench PRIVATE crypt32)
endif()
