# The TString suite once more against the static build, once for every
# instruction-set level of the length counts every append and assignment
# makes.
kora_add_test(tstring_levels SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tstring_test.cpp LEVELS)
