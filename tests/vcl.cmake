# The window layer on its headless backend (natively and under Wine).
if(TARGET vcl_headless)
  qv_test(vcl_tests vcl_forms_test.cpp LIBS vcl_headless)
endif()
