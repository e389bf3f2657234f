if(NOT WIN32)
  qv_test(mkupdate_tests mkupdate_test.cpp LIBS mkupdate_lib)
endif()
qv_test(zlbarc_create_tests zlbarc_create_test.cpp LIBS zlbarccli)
