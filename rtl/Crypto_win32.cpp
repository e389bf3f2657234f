// The win32 backend of SHA-256 and ECDSA P-256: CNG, loaded from System32 when first needed.
#include "rtl/Crypto.h"

#include "rtl/Exception.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <windows.h>

#include <bcrypt.h>

namespace rtl {

namespace {

// CNG is not among the DLLs the loader takes only from the system's own
// folder, so it is not imported (a bcrypt.dll beside the program would be
// loaded instead): it is loaded from System32 when first needed.
struct TCng {
    // Each pointer takes its type from the declaration in bcrypt.h. decltype does not evaluate its
    // operand, so naming the function here creates no import.
    decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider;
    decltype(&::BCryptCreateHash) CreateHash;
    decltype(&::BCryptDestroyHash) DestroyHash;
    decltype(&::BCryptDestroyKey) DestroyKey;
    decltype(&::BCryptExportKey) ExportKey;
    decltype(&::BCryptFinalizeKeyPair) FinalizeKeyPair;
    decltype(&::BCryptFinishHash) FinishHash;
    decltype(&::BCryptGenerateKeyPair) GenerateKeyPair;
    decltype(&::BCryptHashData) HashData;
    decltype(&::BCryptImportKeyPair) ImportKeyPair;
    decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider;
    decltype(&::BCryptSignHash) SignHash;
    decltype(&::BCryptVerifySignature) VerifySignature;
};

// Fills the table once, on first use, even when several threads arrive together. If the lambda
// throws, the static stays uninitialised and the next call tries again. The module is never
// unloaded, so the pointers stay valid until the process ends.
const TCng& Cng() {
    static const TCng api = [] {
        HMODULE m = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!m) throw Exception("Cryptography error: bcrypt.dll not available");
        TCng api{};
        auto Load = [m](auto& fn, const char* name) {
            // decltype(fn) is a reference here because fn is taken by reference, and a cast needs
            // the plain pointer type.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                reinterpret_cast<void*>(GetProcAddress(m, name)));
            if (!fn) throw Exception(std::string("Cryptography error: no ") + name);
        };
        Load(api.CloseAlgorithmProvider, "BCryptCloseAlgorithmProvider");
        Load(api.CreateHash, "BCryptCreateHash");
        Load(api.DestroyHash, "BCryptDestroyHash");
        Load(api.DestroyKey, "BCryptDestroyKey");
        Load(api.ExportKey, "BCryptExportKey");
        Load(api.FinalizeKeyPair, "BCryptFinalizeKeyPair");
        Load(api.FinishHash, "BCryptFinishHash");
        Load(api.GenerateKeyPair, "BCryptGenerateKeyPair");
        Load(api.HashData, "BCryptHashData");
        Load(api.ImportKeyPair, "BCryptImportKeyPair");
        Load(api.OpenAlgorithmProvider, "BCryptOpenAlgorithmProvider");
        Load(api.SignHash, "BCryptSignHash");
        Load(api.VerifySignature, "BCryptVerifySignature");
        return api;
    }();
    return api;
}

// An NTSTATUS is signed, and warnings and errors have the top bit set. So 0xC000000D is negative
// and fails, while 0 and informational codes pass.
bool Ok(NTSTATUS s) {
    return s >= 0;
}

// The text takes 10 characters and a terminator, which fits in code. The status is shown in hex,
// the form in which NTSTATUS values are listed.
[[noreturn]] void Fail(const char* What, NTSTATUS s) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(s));
    throw Exception(std::string("Cryptography error: ") + What + " (" + code + ")");
}

// Owns one provider handle. When the constructor throws, the destructor does not run, so it only
// ever closes a handle that was opened.
struct TAlgorithm {
    BCRYPT_ALG_HANDLE h = nullptr;
    explicit TAlgorithm(LPCWSTR Id) {
        const NTSTATUS s = Cng().OpenAlgorithmProvider(&h, Id, nullptr, 0);
        if (!Ok(s)) Fail("algorithm not available", s);
    }
    ~TAlgorithm() { Cng().CloseAlgorithmProvider(h, 0); }
    TAlgorithm(const TAlgorithm&) = delete;
    TAlgorithm& operator=(const TAlgorithm&) = delete;
};

// Starts empty and is filled through &h by the CNG call that makes the key, so the destructor must
// allow for a call that never succeeded.
struct TKeyHandle {
    BCRYPT_KEY_HANDLE h = nullptr;
    TKeyHandle() = default;
    ~TKeyHandle() {
        if (h) Cng().DestroyKey(h);
    }
    TKeyHandle(const TKeyHandle&) = delete;
    TKeyHandle& operator=(const TKeyHandle&) = delete;
};

// The CNG key blob: a header, then X, Y and (for a private key) d.
TBytes KeyBlob(ULONG Magic, const TBytes& Point, const TBytes* D) {
    // 32 is the length in bytes of each number that follows the header.
    BCRYPT_ECCKEY_BLOB head{Magic, 32};
    TBytes blob(sizeof head);
    std::memcpy(blob.data(), &head, sizeof head);
    // Skips the leading 04, which CNG's form does not have. A 65-byte point adds 64 bytes, so with
    // the 8-byte header a public blob has 72 bytes and a private one 104.
    blob.insert(blob.end(), Point.begin() + 1, Point.end());
    if (D) blob.insert(blob.end(), D->begin(), D->end());
    return blob;
}

} // namespace

// The destructor's body runs before the members are destroyed, so the hash is gone before its
// provider closes.
struct TSha256::TImpl {
    TAlgorithm alg{BCRYPT_SHA256_ALGORITHM};
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~TImpl() {
        if (hash) Cng().DestroyHash(hash);
    }
};

TSha256::TSha256() : impl(std::make_unique<TImpl>()) {
    // The null buffer with size 0 leaves CNG to allocate the hash object's memory itself.
    const NTSTATUS s = Cng().CreateHash(impl->alg.h, &impl->hash, nullptr, 0, nullptr, 0, 0);
    if (!Ok(s)) Fail("SHA-256 is not available", s);
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* Data, size_t Size) {
    auto* p = static_cast<UCHAR*>(const_cast<void*>(Data));
    // CNG takes a 32-bit length, so larger data goes in pieces of at most 1 GiB: 2.5 GiB becomes
    // 1, 1 and 0.5. An empty input makes no call and leaves the hash as it was.
    while (Size > 0) {
        const ULONG chunk = static_cast<ULONG>(Size < (1u << 30) ? Size : (1u << 30));
        const NTSTATUS s = Cng().HashData(impl->hash, p, chunk, 0);
        if (!Ok(s)) Fail("SHA-256 failed", s);
        p += chunk;
        Size -= chunk;
    }
}

TSha256Digest TSha256::Final() {
    TSha256Digest out{};
    const NTSTATUS s = Cng().FinishHash(impl->hash, out.data(), out.size(), 0);
    if (!Ok(s)) Fail("SHA-256 failed", s);
    return out;
}

// Malformed input and a signature that does not match both give false, while a provider that
// cannot be opened raises. alg is declared before key, so the key is destroyed first.
bool VerifyP256(const TBytes& PublicKey, const TSha256Digest& Digest, const TBytes& Signature) {
    if (PublicKey.size() != kP256PointSize || PublicKey[0] != 4 ||
        Signature.size() != kP256SignatureSize)
        return false;
    TAlgorithm alg(BCRYPT_ECDSA_P256_ALGORITHM);
    TBytes blob = KeyBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, PublicKey, nullptr);
    TKeyHandle key;
    // A point that is not on the curve is refused here.
    if (!Ok(Cng().ImportKeyPair(alg.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.h, blob.data(),
                                static_cast<ULONG>(blob.size()), 0)))
        return false;
    // CNG takes these buffers through pointers that are not const, so it gets copies.
    TSha256Digest digest = Digest;
    TBytes sig = Signature;
    return Ok(Cng().VerifySignature(key.h, nullptr, digest.data(), digest.size(), sig.data(),
                                    static_cast<ULONG>(sig.size()), 0));
}

// Members are destroyed in reverse order, so key must stay after alg for the key to go before its
// provider.
struct TP256Key::TImpl {
    TAlgorithm alg{BCRYPT_ECDSA_P256_ALGORITHM};
    TKeyHandle key;
};

TP256Key::TP256Key(std::unique_ptr<TImpl> Impl) : impl(std::move(Impl)) {}
TP256Key::~TP256Key() = default;
TP256Key::TP256Key(TP256Key&&) noexcept = default;
TP256Key& TP256Key::operator=(TP256Key&&) noexcept = default;

TP256Key TP256Key::Generate() {
    auto impl = std::make_unique<TImpl>();
    NTSTATUS s = Cng().GenerateKeyPair(impl->alg.h, &impl->key.h, 256, 0);
    // A generated pair cannot be used until it is finalized. s carries the first failure of the
    // two steps to the test below.
    if (Ok(s)) s = Cng().FinalizeKeyPair(impl->key.h, 0);
    if (!Ok(s)) Fail("cannot generate a key", s);
    return TP256Key(std::move(impl));
}

TP256Key TP256Key::FromKeyPair(const TBytes& D, const TBytes& PublicKey) {
    if (D.size() != kP256ScalarSize || PublicKey.size() != kP256PointSize || PublicKey[0] != 4)
        throw Exception("Cryptography error: not a P-256 key");
    auto impl = std::make_unique<TImpl>();
    TBytes blob = KeyBlob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, PublicKey, &D);
    const NTSTATUS s =
        Cng().ImportKeyPair(impl->alg.h, nullptr, BCRYPT_ECCPRIVATE_BLOB, &impl->key.h, blob.data(),
                            static_cast<ULONG>(blob.size()), 0);
    // The blob holds a copy of the private scalar. It is wiped before the status is tested,
    // because Fail throws and would skip a later wipe.
    SecureZeroMemory(blob.data(), blob.size());
    if (!Ok(s)) Fail("not a P-256 key pair", s);
    return TP256Key(std::move(impl));
}

namespace {
// Asks for the size first and then for the data. The result has at least the header, X and Y, so
// callers may read those 64 bytes unchecked.
TBytes Export(BCRYPT_KEY_HANDLE Key, LPCWSTR Type) {
    ULONG n = 0;
    NTSTATUS s = Cng().ExportKey(Key, nullptr, Type, nullptr, 0, &n, 0);
    if (!Ok(s)) Fail("cannot export the key", s);
    TBytes blob(n);
    s = Cng().ExportKey(Key, nullptr, Type, blob.data(), n, &n, 0);
    if (!Ok(s) || n < sizeof(BCRYPT_ECCKEY_BLOB) + 64) Fail("cannot export the key", s);
    blob.resize(n);
    return blob;
}
} // namespace

TBytes TP256Key::PublicKey() const {
    TBytes blob = Export(impl->key.h, BCRYPT_ECCPUBLIC_BLOB);
    TBytes out(kP256PointSize);
    // Puts back the 04 that CNG's blob leaves out, which makes this the inverse of what KeyBlob
    // does with a point.
    out[0] = 4;
    std::memcpy(out.data() + 1, blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
    return out;
}

TBytes TP256Key::PrivateScalar() const {
    TBytes blob = Export(impl->key.h, BCRYPT_ECCPRIVATE_BLOB);
    // Export vouches only for X and Y, so the room for d is checked here. d starts after the
    // 8-byte header and the 64 bytes of the point, at offset 72, and ends at 104.
    if (blob.size() < sizeof(BCRYPT_ECCKEY_BLOB) + 96) Fail("cannot export the key", 0);
    const auto d = blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB) + 64;
    TBytes out(d, d + 32);
    SecureZeroMemory(blob.data(), blob.size());
    return out;
}

// CNG returns r || s directly as 64 bytes, so nothing has to be decoded. A different length is
// treated as a failure.
TBytes TP256Key::Sign(const TSha256Digest& Digest) const {
    TSha256Digest digest = Digest;
    TBytes out(kP256SignatureSize);
    ULONG n = 0;
    const NTSTATUS s = Cng().SignHash(impl->key.h, nullptr, digest.data(), digest.size(),
                                      out.data(), static_cast<ULONG>(out.size()), &n, 0);
    if (!Ok(s) || n != kP256SignatureSize) Fail("cannot sign", s);
    return out;
}

} // namespace rtl
