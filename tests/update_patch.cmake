# Binary patches: our VCDIFF encoder and decoder against each other and
# against xdelta3 (installed by scripts/setup), and broken patches refused.
qv_test(update_patch_tests update_patch_test.cpp LIBS update_format)
