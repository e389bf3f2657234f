# SHA-256 and ECDSA through the platform's backend; the Update.sig form.
qv_test(update_signature_tests update_signature_test.cpp LIBS update_signature)
