#pragma once
// The vendor's signature of an update, and its check before anything of the
// update is used.
//
// Update.sig lies beside Update.dat and ControlFile.ini. Its form is fixed so
// that any tool can make and check it; every line ends with LF alone and
// nothing follows the last one:
//
//   QVSIG1
//   ControlFile.ini <SHA-256 of the file, 64 lowercase hex digits>
//   Update.dat <SHA-256 of the file, 64 lowercase hex digits>
//   sig <base64 of the ECDSA P-256 signature r || s, 64 bytes>
//
// The signature is made over the SHA-256 of the first three lines exactly as
// they stand, their LFs included.
//
// The keys the installation trusts are the registry value UpdateKey under
// HKLM\Software\Quorvel (32-bit view): public keys, each the base64 of the
// 65-byte uncompressed point, separated by blanks or ';'. Without a key the
// signature is not looked at.
#include "rtl/Crypto.h"

#include <string>
#include <string_view>
#include <vector>

namespace upd {

// Base64 with padding (RFC 4648); decoding takes only the one canonical
// text of some bytes, nothing around it.
std::string Base64Encode(const rtl::TBytes& Data);
bool Base64Decode(std::string_view Text, rtl::TBytes& Data);
std::string HexDigest(const rtl::TSha256Digest& Digest);

// The three signed lines of Update.sig for the two files' digests.
std::string SignedLines(const rtl::TSha256Digest& Control, const rtl::TSha256Digest& Data);
// The whole of Update.sig.
std::string SignatureFile(const std::string& SignedLines, const rtl::TBytes& Signature);

struct TUpdateSignature {
    rtl::TSha256Digest Control{}, Data{};
    rtl::TBytes Signature;
    std::string SignedLines;
};
// Reads Update.sig. Returns an empty text when it has exactly the form above,
// else why not (Polish, for the user).
std::string ParseUpdateSignature(std::string_view Text, TUpdateSignature& Out);

// The keys of the registry value's text. Returns an empty text when every
// key is well formed (Keys may then be empty: none configured), else why not.
std::string ParseUpdateKeys(std::string_view Value, std::vector<rtl::TBytes>& Keys);
} // namespace upd
