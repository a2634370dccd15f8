# The codec benchmark sets the library beside the system's own codec.
if(TARGET tbuffer_bench)
  target_link_libraries(tbuffer_bench PRIVATE crypt32)
endif()

# The decoders' ways of reading a text, chosen by this program: it links the
# static build. Its file name does not end in _bench.cpp, so the glob leaves
# it to this target.
add_executable(tbuffer_reading_bench ${CMAKE_CURRENT_LIST_DIR}/tbuffer_reading.cpp)
target_link_libraries(tbuffer_reading_bench PRIVATE korautils_static)
target_include_directories(tbuffer_reading_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
kora_static_runtime(tbuffer_reading_bench)
