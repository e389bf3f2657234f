# The differences form of a binary patch: round trips through our decoder and
# an independent model of the form, code that moves, broken patches refused.
qv_test(diff_patch_tests diff_patch_test.cpp LIBS update_format)
target_include_directories(diff_patch_tests PRIVATE ${PROJECT_SOURCE_DIR})
