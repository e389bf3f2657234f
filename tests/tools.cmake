if(NOT WIN32)
  qv_test(mkupdate_tests mkupdate_test.cpp LIBS mkupdate_lib)
endif()
