# The window layer on its headless backend (natively and under Wine).
if(TARGET vcl_headless)
  qv_test(vcl_tests vcl_forms_test.cpp LIBS vcl_headless)
endif()

# The Wine end-to-end driver (Windows only).
if(WIN32)
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/e2e/driver ${CMAKE_CURRENT_BINARY_DIR}/e2e/driver)
endif()

# The colour code tool's window on the headless layer.
if(TARGET convert_core)
  qv_test(convert_tests convert_test.cpp LIBS convert_core vcl_headless)
endif()
