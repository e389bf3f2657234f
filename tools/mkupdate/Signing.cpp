// The vendor's key (mkupdate keygen) and Update.sig written for an update.
#include "tools/mkupdate/Signing.h"

#include "rtl/Crypto.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdateSignature.h"

#include <filesystem>
#include <vector>

namespace mkupdate {

namespace {

// PKCS#8 PrivateKeyInfo of a P-256 key: version 0, the algorithm
// id-ecPublicKey with the curve prime256v1, and the ECPrivateKey (version 1,
// the scalar d, [1] the public point), each a DER TLV.
const uint8_t kAlgorithm[] = {0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                              0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

const char kPemBegin[] = "-----BEGIN PRIVATE KEY-----";
const char kPemEnd[] = "-----END PRIVATE KEY-----";

void PutTlv(rtl::TBytes& out, uint8_t tag, const rtl::TBytes& content) {
    out.push_back(tag);
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
}

[[noreturn]] void NotAKey() {
    throw rtl::Exception("not a P-256 private key in PKCS#8 PEM form");
}

// Reads DER TLVs one after another from a byte range.
struct TDer {
    const uint8_t* p;
    const uint8_t* end;
    bool More() const { return p < end; }
    uint8_t PeekTag() const { return More() ? *p : 0; }
    // The content of the next TLV, which must have Tag.
    TDer Next(uint8_t Tag) {
        if (end - p < 2 || p[0] != Tag) NotAKey();
        size_t n = p[1];
        p += 2;
        if (n & 0x80) {
            const size_t bytes = n & 0x7f;
            if (bytes == 0 || bytes > 2 || static_cast<size_t>(end - p) < bytes) NotAKey();
            n = 0;
            for (size_t i = 0; i < bytes; ++i)
                n = n << 8 | *p++;
        }
        // a length cannot reach past its enclosing value
        if (static_cast<size_t>(end - p) < n) NotAKey();
        TDer inner{p, p + n};
        p += n;
        return inner;
    }
    rtl::TBytes Bytes() const { return rtl::TBytes(p, end); }
};

} // namespace

std::string KeyToPem(const rtl::TP256Key& Key) {
    rtl::TBytes ec, inner, info, point = Key.PublicKey(), bits{0};
    bits.insert(bits.end(), point.begin(), point.end());
    rtl::TBytes bitString;
    PutTlv(bitString, 0x03, bits);
    PutTlv(inner, 0x02, {1});
    PutTlv(inner, 0x04, Key.PrivateScalar());
    PutTlv(inner, 0xa1, bitString);
    PutTlv(ec, 0x30, inner);
    rtl::TBytes body;
    PutTlv(body, 0x02, {0});
    body.insert(body.end(), std::begin(kAlgorithm), std::end(kAlgorithm));
    PutTlv(body, 0x04, ec);
    PutTlv(info, 0x30, body);
    const std::string text = upd::Base64Encode(info);
    std::string pem = std::string(kPemBegin) + "\n";
    for (size_t i = 0; i < text.size(); i += 64)
        pem += text.substr(i, 64) + "\n";
    return pem + kPemEnd + "\n";
}

rtl::TP256Key KeyFromPem(const std::string& Pem) {
    const size_t begin = Pem.find(kPemBegin), end = Pem.find(kPemEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) NotAKey();
    std::string text;
    for (size_t i = begin + sizeof kPemBegin - 1; i < end; ++i)
        if (Pem[i] != '\n' && Pem[i] != '\r' && Pem[i] != ' ' && Pem[i] != '\t') text += Pem[i];
    rtl::TBytes der;
    if (!upd::Base64Decode(text, der)) NotAKey();

    TDer all{der.data(), der.data() + der.size()};
    TDer info = all.Next(0x30);
    if (info.Next(0x02).Bytes() != rtl::TBytes{0}) NotAKey();
    TDer algorithm = info.Next(0x30);
    if (rtl::TBytes(algorithm.p - 2, algorithm.end) !=
        rtl::TBytes(std::begin(kAlgorithm), std::end(kAlgorithm)))
        NotAKey();
    TDer octets = info.Next(0x04);
    TDer ec = octets.Next(0x30);
    if (ec.Next(0x02).Bytes() != rtl::TBytes{1}) NotAKey();
    rtl::TBytes d = ec.Next(0x04).Bytes();
    rtl::TBytes point;
    if (ec.PeekTag() == 0xa0) ec.Next(0xa0); // the curve again
    if (ec.PeekTag() == 0xa1) {
        TDer bits = ec.Next(0xa1).Next(0x03);
        point = bits.Bytes();
        if (point.empty() || point[0] != 0) NotAKey();
        point.erase(point.begin());
    }
    if (point.size() != rtl::kP256PointSize)
        throw rtl::Exception("the key file holds no public key");
    return rtl::TP256Key::FromKeyPair(d, point);
}

std::string Keygen(const std::string& KeyFile) {
    rtl::TP256Key key = rtl::TP256Key::Generate();
    WriteOwnerOnlyFile(KeyFile, KeyToPem(key));
    return upd::Base64Encode(key.PublicKey());
}

rtl::TP256Key ReadKeyFile(const std::string& KeyFile) {
    rtl::TFileStream f(KeyFile, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const int64_t size = f.Size();
    if (size > 16384) NotAKey();
    std::string pem(static_cast<size_t>(size), '\0');
    f.ReadBuffer(pem.data(), size);
    try {
        return KeyFromPem(pem);
    } catch (const rtl::Exception& e) {
        throw rtl::Exception(KeyFile + ": " + e.what());
    }
}

void SignUpdate(const std::string& Out, const rtl::TP256Key& Key) {
    namespace fs = std::filesystem;
    auto digest = [&](const char* name) {
        rtl::TFileStream f((fs::path(Out) / name).string(),
                           rtl::fmOpenRead | rtl::fmShareDenyWrite);
        return rtl::StreamSha256(f);
    };
    const std::string lines = upd::SignedLines(digest(upd::kControlName), digest(upd::kDataName));
    const std::string sig = upd::SignatureFile(lines, Key.Sign(rtl::TSha256::Of(lines)));
    rtl::TFileStream f((fs::path(Out) / upd::kSignatureName).string(), rtl::fmCreate);
    f.WriteBuffer(sig.data(), static_cast<int64_t>(sig.size()));
}

} // namespace mkupdate
