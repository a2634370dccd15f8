# Checks of the built DLL and the installed package. They run on the build
# machine (not under Wine): their commands are shell scripts.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(KORA_TRIPLE_FOR_CHECKS x86_64-w64-mingw32)
else()
  set(KORA_TRIPLE_FOR_CHECKS i686-w64-mingw32)
endif()

# Imports only system DLLs; exports the TCommon::TString members.
add_test(NAME build_check_imports
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_imports.sh
          ${KORA_TRIPLE_FOR_CHECKS}-objdump $<TARGET_FILE:korautils>)

# cmake --install, then a consumer built with find_package(korautils) runs.
add_test(NAME build_check_consumer
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_consumer.sh
          ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_TOOLCHAIN_FILE}
          ${CMAKE_CURRENT_SOURCE_DIR}/consumer ${CMAKE_BINARY_DIR}/consumer-check
          ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${KORA_WINEPREFIX})
set_tests_properties(build_check_consumer PROPERTIES TIMEOUT 600)
