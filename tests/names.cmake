# Names and texts outside ASCII: the runtime services with UTF-8 names (on
# Windows through the W functions), code-page texts made UTF-8, and the
# archive's names as the component and zlbarc hand them on.
qv_test(rtl_names_tests rtl_names_test.cpp LIBS rtl)
qv_test(archive_names_tests archive_names_test.cpp LIBS zlbarccli zlbwriter)
