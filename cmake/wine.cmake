# Programs built here are Windows programs: CTest and the scripts run them
# under Wine, in a prefix of this build tree's own (created on first use by
# scripts/wine-prefix.sh, shut down by the scripts with wineserver -k).
set(KORA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of this build tree")
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh --prefix ${KORA_WINEPREFIX})
