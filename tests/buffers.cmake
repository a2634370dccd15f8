# The codec comparison with the system's own codec needs crypt32. Its file
# name does not end in _test.cpp, so the glob leaves it to this target.
kora_add_test(tbuffer_codecs_diff SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tbuffer_codecs_diff.cpp
              LIBS crypt32)

# The codec suites once more against the static build, once for every
# instruction-set level of the kernels.
kora_add_test(tbuffer_codecs_levels SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tbuffer_codecs_test.cpp
              LEVELS)
kora_add_test(tbuffer_codecs_diff_levels SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tbuffer_codecs_diff.cpp
              LEVELS LIBS crypt32)

# The kernels themselves at every level against the scalar loops: every
# length and alignment around the vector widths, tricky characters, texts
# that end at a page's end.
kora_add_test(kernels_levels SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kernels_levels.cpp STATIC)
