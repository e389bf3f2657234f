# The manuals' tables against the programs' own help: the updater's /? text
# and run log outcomes, mkupdate --help (the built program) and zlbarc's.
if(NOT WIN32 AND TARGET updater_core AND TARGET vcl_headless)
  qv_test(docs_tables_tests docs_tables_test.cpp LIBS updater_core vcl_headless zlbarccli)
  target_compile_definitions(docs_tables_tests PRIVATE QV_MKUPDATE="$<TARGET_FILE:mkupdate>")
  add_dependencies(docs_tables_tests mkupdate)
endif()
