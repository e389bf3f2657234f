# The same programs for 64-bit Windows. Only used to run the Windows-side
# tests on hosts whose kernel cannot execute 32-bit code (Wine then has no
# 32-bit loader); the shipped programs are the i686 build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
