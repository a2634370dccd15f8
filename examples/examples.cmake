# download.exe (GET a URL into a file) and upload.exe (multipart POST of
# files, logged with CTinyLog): small programs a user of the library can read
# and copy.
foreach(example download upload)
  add_executable(${example} ${CMAKE_CURRENT_SOURCE_DIR}/${example}.cpp)
  target_link_libraries(${example} PRIVATE korautils::korautils shell32)
  kora_static_runtime(${example})
  kora_keep_logger_calls(${example})
endforeach()
