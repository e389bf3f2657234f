# Runtime services of the updater: INI files, registry, numbers, shell.
qv_test(rtl_service_tests rtl_ini_test.cpp rtl_registry_test.cpp rtl_numformat_test.cpp LIBS rtl)

# The update run on the headless window layer.
if(TARGET updater_core AND TARGET vcl_headless)
  qv_test(updater_tests updater_run_test.cpp LIBS updater_core vcl_headless zlbwriter)
endif()
