# The harnesses of the update's own files (Update.sig, Files.ini) over their
# seeds and every kept crash input (fuzz/regressions/update_sig/*.hex,
# fuzz/regressions/files_ini/*.hex).
if(TARGET updater_core)
  qv_fuzz_regressions(update_sig)
  qv_fuzz_regressions(files_ini)
  qv_test(update_fuzz_tests update_fuzz_test.cpp ${PROJECT_SOURCE_DIR}/fuzz/UpdateFuzz.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/UpdateSeeds.cpp ${PROJECT_SOURCE_DIR}/fuzz/ArchiveFuzz.cpp
    LIBS updater_core mkupdate_lib zlbwriter)
  target_include_directories(update_fuzz_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endif()
