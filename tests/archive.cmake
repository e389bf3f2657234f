# The archive component TZLBArc2.
qv_test(archive_component_tests
  archive_component_open_test.cpp
  archive_component_extract_test.cpp
  archive_component_hostile_test.cpp
  LIBS archive zlbwriter)

# zlbarc, the command line over the component.
qv_test(archive_component_zlbarc_tests archive_component_zlbarc_test.cpp LIBS zlbarccli zlbwriter)
