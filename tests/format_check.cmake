# The format check on its own: src/format_check.cpp linked alone, without
# the library, against a table of accepted and refused formats.
add_executable(format_check_rules ${CMAKE_CURRENT_SOURCE_DIR}/format_check_rules.cpp
               ${PROJECT_SOURCE_DIR}/src/format_check.cpp)
target_include_directories(format_check_rules PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(format_check_rules PRIVATE GTest::gtest_main)
kora_static_runtime(format_check_rules)
add_test(NAME format_check_rules COMMAND format_check_rules
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(format_check_rules PROPERTIES TIMEOUT 300)
