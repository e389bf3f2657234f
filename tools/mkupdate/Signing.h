#pragma once
// The vendor's key and the signing of updates (the form of Update.sig is in
// updateformat/UpdateSignature.h).
#include "rtl/Crypto.h"

#include <string>

namespace mkupdate {

// The private key as PEM, PKCS#8 (what other tools read and write too).
std::string KeyToPem(const rtl::TP256Key& Key);
// Reads a PKCS#8 PEM P-256 key that carries its public point; raises
// rtl::Exception when the text is no such key.
rtl::TP256Key KeyFromPem(const std::string& Pem);

// Makes a new key, writes it to KeyFile (which must not exist; readable by
// its owner only) and returns the public key as the updater's registry value
// takes it.
std::string Keygen(const std::string& KeyFile);
// Reads a key file written by Keygen.
rtl::TP256Key ReadKeyFile(const std::string& KeyFile);

// Writes OUT/Update.sig for OUT/ControlFile.ini and OUT/Update.dat.
void SignUpdate(const std::string& Out, const rtl::TP256Key& Key);

// Creates a new file that only its owner can read, holding Bytes; raises
// when it exists or cannot be written. (One backend per platform.)
void WriteOwnerOnlyFile(const std::string& Path, const std::string& Bytes);

} // namespace mkupdate
