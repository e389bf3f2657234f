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

# The real windows of the win32 backend (under Wine, with an X display).
if(WIN32 AND TARGET vcl_win32)
  qv_test(vcl_win32_tests vcl_win32_test.cpp LIBS vcl_win32)
  target_compile_definitions(vcl_win32_tests PRIVATE UNICODE _UNICODE)
endif()
