if(NOT WIN32)
  qv_test(mkupdate_tests mkupdate_test.cpp LIBS mkupdate_lib)
endif()

# zlbarc and the packer with entries handled whole and streamed; under Wine
# (no whole buffers there) the same tests cover the zlib path alone.
qv_test(zlbarc_whole_tests zlbarc_whole_test.cpp LIBS zlbarccli zlbwriter)
