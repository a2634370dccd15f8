# The codec comparison with the system's own codec needs crypt32. Its file
# name does not end in _test.cpp, so the glob leaves it to this target.
kora_add_test(tbuffer_codecs_diff SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tbuffer_codecs_diff.cpp
              LIBS crypt32)

# The text-length forms of the codecs, one by one: internals, so against the
# static build.
kora_add_test(tbuffer_textlength SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tbuffer_textlength.cpp STATIC)
