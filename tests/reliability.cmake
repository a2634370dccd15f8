# Reliability suites: allocation torture (a test-only static build of the
# library whose heap calls go through counting hooks), model-based random
# tests, leak/handle accounting and load. See tests/reliability/.

set(KORA_REL_DIR ${CMAKE_CURRENT_SOURCE_DIR}/reliability)

# The allocation-torture suite needs a linker with --wrap (GNU ld, lld in
# its GNU mode); MSVC's has none (and only warns about options it does not
# know), and there the suite is left out.
if(NOT MSVC)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,--wrap=kora_wrap_probe" KORA_LINKER_HAS_WRAP)
endif()
if(KORA_LINKER_HAS_WRAP)
  # The library's sources once more, as a static variant for the torture
  # suite only: KORAUTILS_ALLOC_TORTURE sends LocalAlloc/LocalFree to the
  # hooks, and the suite's link wraps malloc, calloc, realloc and free. The
  # shipped DLL is built without either.
  file(GLOB KORA_TORTURE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
  add_library(korautils_torture STATIC EXCLUDE_FROM_ALL ${KORA_TORTURE_SOURCES})
  target_compile_definitions(korautils_torture PUBLIC KORAUTILS_STATIC KORAUTILS_ALLOC_TORTURE)
  target_include_directories(korautils_torture
    PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korautils_torture
    PUBLIC wininet version psapi shlwapi advapi32 kernel32 user32)
  kora_kernel_flags(korautils_torture)

  add_executable(reliability_torture
    ${KORA_REL_DIR}/torture_test.cpp ${KORA_REL_DIR}/torture_families_test.cpp ${KORA_REL_DIR}/torture.cpp ${KORA_REL_DIR}/alloc_hooks.cpp
    ${KORA_FAULTS_SOURCES})
  target_link_libraries(reliability_torture PRIVATE korautils_torture GTest::gtest_main)
  target_include_directories(reliability_torture PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${KORA_REL_DIR}
    ${PROJECT_SOURCE_DIR}/src)  # the decoders' way of reading a long text
  target_link_options(reliability_torture PRIVATE
    -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free)
  kora_static_runtime(reliability_torture)
  add_test(NAME reliability_torture COMMAND reliability_torture
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(reliability_torture PROPERTIES TIMEOUT 900)
endif()

# Model-based random tests against the DLL (own main: --seed=, --iterations=).
kora_add_test(reliability_model SOURCES ${KORA_REL_DIR}/model_test.cpp)
# The same at every instruction-set level of the codec kernels (the static
# build, so that a level can be forced).
kora_add_test(reliability_model_levels SOURCES ${KORA_REL_DIR}/model_test.cpp LEVELS)

# Leak/handle accounting and load against the loopback test server.
kora_add_test(reliability_stress SOURCES ${KORA_REL_DIR}/stress_test.cpp)
if(TEST http_server_start)
  set_tests_properties(reliability_stress PROPERTIES
    FIXTURES_REQUIRED kora_http_server
    ENVIRONMENT "KORA_HTTP_STATE=${CMAKE_BINARY_DIR}/httpserver")
endif()
