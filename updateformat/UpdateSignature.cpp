// Update.sig and the trusted keys read and written: hex digests, base64, and the signed lines.
#include "updateformat/UpdateSignature.h"

#include "updateformat/UpdateNames.h"

#include <algorithm>

namespace upd {

namespace {

// Turns digests, signatures and keys into text and back, and takes apart the signature file and
// the registry's key list. The writing side chains HexDigest into SignedLines and Base64Encode
// into SignatureFile; the parsers run the matching decoders over views of their input. Both
// parsers build their result in a local and move it out only on success, returning an empty string
// then and a Polish reason otherwise. No hash is computed and no signature verified here, so a
// successful parse vouches for form alone.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The search length of 64 leaves out the array's terminating NUL, so a NUL byte gives -1 like '='
// or any other foreign character.
int Sextet(char c) {
    const char* p = std::char_traits<char>::find(kAlphabet, 64, c);
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

// Uppercase digits are refused, matching what HexDigest writes. On a bad digit Digest is left
// partly filled, so callers must drop it on false.
bool ParseHex(std::string_view Text, rtl::TSha256Digest& Digest) {
    if (Text.size() != 64) return false;
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < 32; ++i) {
        const int hi = nibble(Text[2 * i]), lo = nibble(Text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        Digest[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

} // namespace

std::string Base64Encode(const rtl::TBytes& Data) {
    std::string out;
    // Each group of up to three bytes fills v from the top, and missing bytes stay zero: the
    // single byte 0x41 gives v = 0x410000 and the text "QQ==".
    for (size_t i = 0; i < Data.size(); i += 3) {
        const size_t n = std::min<size_t>(3, Data.size() - i);
        uint32_t v = static_cast<uint32_t>(Data[i]) << 16;
        if (n > 1) v |= static_cast<uint32_t>(Data[i + 1]) << 8;
        if (n > 2) v |= Data[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Empty text decodes successfully to no bytes, so callers that need content must check the size.
// Data changes only on success.
bool Base64Decode(std::string_view Text, rtl::TBytes& Data) {
    if (Text.size() % 4 != 0) return false;
    rtl::TBytes out;
    for (size_t i = 0; i < Text.size(); i += 4) {
        const bool last = i + 4 == Text.size();
        // Padding counts only in the last group; an '=' anywhere else reaches Sextet and fails
        // there.
        const size_t pad = last ? (Text[i + 3] == '=') + (Text[i + 2] == '=') : 0;
        // Refuses a group such as "QQ=A", where '=' is followed by another character.
        if (pad == 1 && Text[i + 2] == '=') return false;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int s = k < 4 - pad ? Sextet(Text[i + k]) : 0;
            if (s < 0) return false;
            v = v << 6 | static_cast<uint32_t>(s);
        }
        // Bits that the padding drops must be zero: one text per content.
        if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return false;
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(v));
    }
    Data = std::move(out);
    return true;
}

std::string HexDigest(const rtl::TSha256Digest& Digest) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : Digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string SignedLines(const rtl::TSha256Digest& Control, const rtl::TSha256Digest& Data) {
    return std::string("QVSIG1\n") + kControlName + " " + HexDigest(Control) + "\n" + kDataName +
           " " + HexDigest(Data) + "\n";
}

std::string SignatureFile(const std::string& Lines, const rtl::TBytes& Signature) {
    return Lines + "sig " + Base64Encode(Signature) + "\n";
}

std::string ParseUpdateSignature(std::string_view Text, TUpdateSignature& Out) {
    const std::string bad = "plik Update.sig ma nieprawidłową postać";
    if (Text.empty()) return "plik Update.sig jest pusty";
    if (Text.back() != '\n') return bad + " (brak znaku LF na końcu)";
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < Text.size();) {
        const size_t end = Text.find('\n', start);
        lines.push_back(Text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() != 4) return bad + " (oczekiwano 4 wierszy)";
    TUpdateSignature sig;
    // Gives what follows the name and one blank, or an empty view on a mismatch, which the digest
    // and signature length checks then refuse.
    auto field = [](std::string_view line, std::string_view name) -> std::string_view {
        if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
            line[name.size()] != ' ')
            return {};
        return line.substr(name.size() + 1);
    };
    if (lines[0] != "QVSIG1") return bad + " (wiersz 1)";
    if (!ParseHex(field(lines[1], kControlName), sig.Control)) return bad + " (wiersz 2)";
    if (!ParseHex(field(lines[2], kDataName), sig.Data)) return bad + " (wiersz 3)";
    if (!Base64Decode(field(lines[3], "sig"), sig.Signature) ||
        sig.Signature.size() != rtl::kP256SignatureSize)
        return bad + " (wiersz 4)";
    // Copied from the input without the fourth line and its LF, so the signature is checked over
    // the very bytes received.
    sig.SignedLines = std::string(Text.substr(0, Text.size() - lines[3].size() - 1));
    Out = std::move(sig);
    return {};
}

std::string ParseUpdateKeys(std::string_view Value, std::vector<rtl::TBytes>& Keys) {
    std::vector<rtl::TBytes> keys;
    size_t i = 0;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
    while (i < Value.size()) {
        if (separator(Value[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        // Value[i] is no separator here, so end moves at least one character and the outer loop
        // advances.
        while (end < Value.size() && !separator(Value[end]))
            ++end;
        rtl::TBytes key;
        // A point that is not on the curve shows when a signature is checked.
        if (!Base64Decode(Value.substr(i, end - i), key) || key.size() != rtl::kP256PointSize ||
            key[0] != 4)
            return "klucz producenta nr " + std::to_string(keys.size() + 1) +
                   " w rejestrze (UpdateKey) jest nieprawidłowy";
        keys.push_back(std::move(key));
        i = end;
    }
    Keys = std::move(keys);
    return {};
}

} // namespace upd
