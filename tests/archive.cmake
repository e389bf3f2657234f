# The archive component TZLBArc2.
qv_test(archive_component_tests
  archive_component_open_test.cpp
  archive_component_extract_test.cpp
  archive_component_hostile_test.cpp
  LIBS archive zlbwriter)

# zlbarc, the command line over the component.
qv_test(archive_component_zlbarc_tests archive_component_zlbarc_test.cpp LIBS zlbarccli zlbwriter)

# The fuzz harness over its seed corpus and every kept crash input
# (fuzz/regressions/archive/*.hex), so that a fixed fault stays fixed.
qv_fuzz_regressions(archive)
qv_test(archive_component_fuzz_tests archive_component_fuzz_test.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/ArchiveFuzz.cpp LIBS zlbwriter)
target_include_directories(archive_component_fuzz_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
