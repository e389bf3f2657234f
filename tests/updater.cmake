# Runtime services of the updater: INI files, registry, numbers, shell.
qv_test(rtl_service_tests rtl_ini_test.cpp rtl_registry_test.cpp rtl_numformat_test.cpp LIBS rtl)

# The update run on the headless window layer.
if(TARGET updater_core AND TARGET vcl_headless)
  qv_test(updater_tests updater_run_test.cpp updater_transaction_test.cpp LIBS updater_core vcl_headless zlbwriter)
endif()

# End-to-end helpers: the archive maker runs on the build host; the stub of
# Quorvel's executable and the log watcher run under Wine.
if(NOT WIN32)
  add_executable(updater_mkfixture e2e/updater/mkfixture.cpp)
  target_link_libraries(updater_mkfixture PRIVATE zlbwriter)
  set_target_properties(updater_mkfixture PROPERTIES
    OUTPUT_NAME mkfixture RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/e2e/updater)
else()
  add_executable(QuorvelStub WIN32 e2e/stub/QuorvelStub.cpp)
  target_compile_definitions(QuorvelStub PRIVATE UNICODE _UNICODE)
  target_link_options(QuorvelStub PRIVATE -municode)
  set_target_properties(QuorvelStub PROPERTIES
    OUTPUT_NAME Quorvel RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/e2e/stub)
  add_executable(memowatch e2e/updater/memowatch.cpp)
  target_compile_definitions(memowatch PRIVATE UNICODE _UNICODE)
  target_link_options(memowatch PRIVATE -municode)
  target_link_libraries(memowatch PRIVATE user32)
  set_target_properties(memowatch PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/e2e/updater)
  # The watcher's hook, loaded into the watched program.
  add_library(memohook SHARED e2e/updater/memohook.cpp)
  target_compile_definitions(memohook PRIVATE UNICODE _UNICODE)
  # Exported undecorated, as the watcher asks for it.
  target_link_options(memohook PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)
  target_link_libraries(memohook PRIVATE user32)
  set_target_properties(memohook PROPERTIES PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/e2e/updater)
  add_dependencies(memowatch memohook)
  add_executable(holdfile e2e/updater/holdfile.cpp)
  target_compile_definitions(holdfile PRIVATE UNICODE _UNICODE)
  target_link_options(holdfile PRIVATE -municode)
  set_target_properties(holdfile PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/e2e/updater)
endif()
