# The form of an update: the names Files.ini may use, the version number,
# SHA-256 and ECDSA through the platform's backend, and the Update.sig form.
qv_test(update_format_tests update_format_test.cpp update_signature_test.cpp LIBS update_format)
