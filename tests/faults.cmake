# The fault harness (tests/faults/): arming, live-block books and the
# run-each-fault loop, compiled into each fault suite (the injector, the
# allocation torture). Included before injector.cmake and reliability.cmake
# (the family files are read in name order).
set(KORA_FAULTS_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/faults/harness.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/faults/live_blocks.cpp)

# The harness on its own.
kora_add_test(faults_harness SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/faults/harness_test.cpp
              ${KORA_FAULTS_SOURCES})
