if(NOT WIN32)
  # With the updater's planner, which installs what mkupdate makes.
  qv_test(mkupdate_tests mkupdate_test.cpp LIBS mkupdate_lib updater_core)
  target_compile_definitions(mkupdate_tests PRIVATE QV_MKUPDATE="$<TARGET_FILE:mkupdate>")
  add_dependencies(mkupdate_tests mkupdate)
endif()

# zlbarc and the packer with entries handled whole and streamed; under Wine
# (no whole buffers there) the same tests cover the zlib path alone.
qv_test(zlbarc_whole_tests zlbarc_whole_test.cpp LIBS zlbarccli zlbwriter)
