# Binary patches: our VCDIFF encoder and decoder against each other and
# against xdelta3 (installed by scripts/setup), broken patches refused, and
# the patch and encoder fuzz harnesses over their seeds and kept inputs
# (fuzz/regressions/patch/*.hex, fuzz/regressions/encoder/*.hex).
qv_fuzz_regressions(patch)
qv_fuzz_regressions(encoder)
qv_test(update_patch_tests update_patch_test.cpp ${PROJECT_SOURCE_DIR}/fuzz/PatchFuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/EncoderFuzz.cpp ${PROJECT_SOURCE_DIR}/fuzz/ArchiveFuzz.cpp
  LIBS update_format zlbwriter)
target_include_directories(update_patch_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}
  ${PROJECT_SOURCE_DIR})
