# Runtime services of the updater: INI files, registry, numbers, shell.
qv_test(rtl_service_tests rtl_ini_test.cpp rtl_registry_test.cpp rtl_numformat_test.cpp LIBS rtl)
