# File-system and system helpers: fixture DLLs for the version-resource
# reader, its static-build suite, and the time zone of the file suite.

# kora_verfix_full.dll: every string under one translation;
# kora_verfix_second.dll: strings only under a second translation;
# kora_verfix_none.dll: no version resource.
foreach(kind full second none)
  set(srcs ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/verfix.c)
  if(NOT kind STREQUAL "none")
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/verfix_${kind}.rc)
  endif()
  add_library(kora_verfix_${kind} SHARED ${srcs})
  set_target_properties(kora_verfix_${kind} PROPERTIES PREFIX "")
  kora_static_runtime(kora_verfix_${kind})
endforeach()

# The reader is internal: its suite links the static build. It reads the
# fixtures and korautils.dll from its own folder.
kora_add_test(versioninfo_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/versioninfo_tests.cpp STATIC)
add_dependencies(versioninfo_test korautils kora_verfix_full kora_verfix_second kora_verfix_none)
target_compile_definitions(versioninfo_test PRIVATE KORA_PROJECT_VERSION="${PROJECT_VERSION}")

# Wine honours TZ per process: local time is then UTC + 5:30 exactly.
set_tests_properties(filehelpers_test PROPERTIES ENVIRONMENT "TZ=XYZ-5:30")

# The age rule of TDeleteFilesBefore on find records: internal, so against
# the static build.
kora_add_test(filehelpers_age SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/filehelpers_age.cpp STATIC)
