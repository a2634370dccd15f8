# The C++ blocks of README.md and docs/*.md: one test per page compiles each
# block as a user of the release would (the mingw g++ with its own defaults,
# not this project's flags), runs the blocks that are programs under Wine and
# compares what they print with the ```text block after them. How blocks are
# read is written at the top of tests/doc_blocks.py.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(KORA_DOCS_TRIPLE x86_64-w64-mingw32)
else()
  set(KORA_DOCS_TRIPLE i686-w64-mingw32)
endif()
# The compiler the README names, also in trees built by another compiler.
find_program(KORA_DOCS_CXX ${KORA_DOCS_TRIPLE}-g++-posix)
find_program(KORA_PYTHON3 python3)
file(GLOB KORA_DOC_PAGES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/*.md)
# The checker's own page: each kind of fault it must refuse, and blocks it
# must pass.
set(KORA_DOC_FAULTS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/doc_blocks_faults.md)
foreach(page ${KORA_DOC_PAGES} ${KORA_DOC_FAULTS})
  get_filename_component(name ${page} NAME_WE)
  if(page STREQUAL KORA_DOC_FAULTS)
    set(expect --expect-faults)
    set(name checker_refuses_faults)
  else()
    set(expect)
  endif()
  add_test(NAME docs_${name}
    COMMAND ${KORA_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/doc_blocks.py check ${page} ${expect}
            --root ${PROJECT_SOURCE_DIR}
            --cxx ${KORA_DOCS_CXX}
            --include ${PROJECT_SOURCE_DIR}/include
            --import-lib $<TARGET_LINKER_FILE:korautils>
            --dll $<TARGET_FILE:korautils>
            --wine-run ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
            --prefix ${KORA_WINEPREFIX}
            --work ${CMAKE_BINARY_DIR}/docs-check/${name})
  set_tests_properties(docs_${name} PROPERTIES TIMEOUT 600)
endforeach()
