// The posix backend of SHA-256 and ECDSA P-256, for the native builds: libcrypto.
#include "rtl/Crypto.h"

#include "rtl/Exception.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace rtl {

namespace {

// Computes SHA-256 and makes and checks P-256 signatures through libcrypto's EVP calls. Callers
// deal in raw bytes of fixed size, while libcrypto wants keys built from parameters and signatures
// in DER, so MakeKey, VerifyP256 and Sign convert between the two. The smart pointers built on
// this deleter free libcrypto's objects on each way out, exceptions included. A failure normally
// raises through Fail, but MakeKey returns null, which lets VerifyP256 answer false for a bad key
// where FromKeyPair raises.
template <typename T, void (*Free)(T*)> struct TFree {
    void operator()(T* p) const { Free(p); }
};
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using TPkey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, TFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using TBignum = std::unique_ptr<BIGNUM, TFree<BIGNUM, BN_free>>;
using TEcdsaSig = std::unique_ptr<ECDSA_SIG, TFree<ECDSA_SIG, ECDSA_SIG_free>>;
using TParamBld = std::unique_ptr<OSSL_PARAM_BLD, TFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using TParams = std::unique_ptr<OSSL_PARAM, TFree<OSSL_PARAM, OSSL_PARAM_free>>;

// Empties libcrypto's error queue for this thread before it throws, so that a later call does not
// find entries left by this failure.
[[noreturn]] void Fail(const char* What) {
    ERR_clear_error();
    throw Exception(std::string("Cryptography error: ") + What);
}

// A key of the curve from its public point and, when given, its scalar.
TPkey MakeKey(const TBytes& Point, const TBytes* D) {
    TParamBld bld(OSSL_PARAM_BLD_new());
    // Without D this stays null, and the test below tells that apart from a conversion that failed
    // (D given, d null).
    TBignum d(D ? BN_bin2bn(D->data(), static_cast<int>(D->size()), nullptr) : nullptr);
    if (!bld || (D && !d) ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, Point.data(),
                                          Point.size()) ||
        (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())))
        return nullptr;
    // The builder keeps pointers to the point's bytes and to d until this call copies them, so
    // both must still be alive here.
    TParams params(OSSL_PARAM_BLD_to_param(bld.get()));
    TPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // The selection must match what was pushed: a key pair with D, a public key without. A point
    // off the curve is refused here, and the caller sees null.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, D ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0) {
        ERR_clear_error();
        return nullptr;
    }
    return TPkey(key);
}

} // namespace

struct TSha256::TImpl {
    TMdCtx ctx{EVP_MD_CTX_new()};
};

TSha256::TSha256() : impl(std::make_unique<TImpl>()) {
    if (!impl->ctx || EVP_DigestInit_ex(impl->ctx.get(), EVP_sha256(), nullptr) != 1)
        Fail("SHA-256 is not available");
}

TSha256::~TSha256() = default;

// May be called any number of times before Final, which closes the context to further data.
void TSha256::Update(const void* Data, size_t Size) {
    if (EVP_DigestUpdate(impl->ctx.get(), Data, Size) != 1) Fail("SHA-256 failed");
}

TSha256Digest TSha256::Final() {
    TSha256Digest out{};
    unsigned n = 0;
    if (EVP_DigestFinal_ex(impl->ctx.get(), out.data(), &n) != 1 || n != out.size())
        Fail("SHA-256 failed");
    return out;
}

// The size is tested before PublicKey[0] is read, so an empty key is refused without touching it.
// Bad input gives false; only a failure of the library itself raises.
bool VerifyP256(const TBytes& PublicKey, const TSha256Digest& Digest, const TBytes& Signature) {
    if (PublicKey.size() != kP256PointSize || PublicKey[0] != 4 ||
        Signature.size() != kP256SignatureSize)
        return false;
    TPkey key = MakeKey(PublicKey, nullptr);
    if (!key) return false;
    // libcrypto takes the signature DER-encoded.
    TEcdsaSig sig(ECDSA_SIG_new());
    // r and s are plain pointers because ECDSA_SIG_set0 takes them over when it succeeds. Until
    // then they belong to this function, so the failure branch frees both; BN_free accepts null.
    BIGNUM* r = BN_bin2bn(Signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(Signature.data() + 32, 32, nullptr);
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        Fail("out of memory");
    }
    // With a null pointer passed in, i2d_ECDSA_SIG allocates the buffer itself, so it has to go
    // back through OPENSSL_free.
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    if (derSize <= 0) Fail("out of memory");
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
        der, [](unsigned char* p) { OPENSSL_free(p); });
    TPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) Fail("ECDSA is not available");
    // The result is 1 for a match, 0 for a mismatch and negative for an error, so only 1 may count
    // as valid.
    const int ok =
        EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derSize), Digest.data(), Digest.size());
    ERR_clear_error();
    return ok == 1;
}

struct TP256Key::TImpl {
    TPkey key;
};

TP256Key::TP256Key(std::unique_ptr<TImpl> Impl) : impl(std::move(Impl)) {}
TP256Key::~TP256Key() = default;
TP256Key::TP256Key(TP256Key&&) noexcept = default;
TP256Key& TP256Key::operator=(TP256Key&&) noexcept = default;

TP256Key TP256Key::Generate() {
    TPkey key(EVP_EC_gen("prime256v1"));
    if (!key) Fail("cannot generate a key");
    return TP256Key(std::make_unique<TImpl>(TImpl{std::move(key)}));
}

// Both parts are checked for size first, then MakeKey checks the point, and the pairwise check
// ties it to the scalar.
TP256Key TP256Key::FromKeyPair(const TBytes& D, const TBytes& PublicKey) {
    if (D.size() != kP256ScalarSize || PublicKey.size() != kP256PointSize || PublicKey[0] != 4)
        Fail("not a P-256 key");
    TPkey key = MakeKey(PublicKey, &D);
    if (!key) Fail("not a P-256 key");
    // fromdata does not check that the point belongs to the scalar.
    TPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_pairwise_check(ctx.get()) != 1) Fail("not a P-256 key pair");
    return TP256Key(std::make_unique<TImpl>(TImpl{std::move(key)}));
}

TBytes TP256Key::PublicKey() const {
    TBytes out(kP256PointSize);
    size_t n = 0;
    // The format decides the length: a compressed point would have 33 bytes and fail the size test
    // below.
    if (!EVP_PKEY_set_utf8_string_param(impl->key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                        "uncompressed") ||
        !EVP_PKEY_get_octet_string_param(impl->key.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(),
                                         out.size(), &n) ||
        n != kP256PointSize)
        Fail("cannot read the public key");
    return out;
}

TBytes TP256Key::PrivateScalar() const {
    // Given a null pointer, the call allocates the number, and d then owns it.
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(impl->key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw))
        Fail("cannot read the private key");
    TBignum d(raw);
    TBytes out(kP256ScalarSize);
    // Pads with leading zeros to the full 32 bytes: a scalar of 5 comes out as 31 zero bytes and
    // then 05.
    if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) < 0)
        Fail("cannot read the private key");
    return out;
}

TBytes TP256Key::Sign(const TSha256Digest& Digest) const {
    TPkeyCtx ctx(EVP_PKEY_CTX_new(impl->key.get(), nullptr));
    size_t derSize = 0;
    // With no output buffer this call only reports the largest size a signature may take. The
    // second call writes the signature and lowers derSize to its true length, which the decoder
    // needs.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &derSize, Digest.data(), Digest.size()) <= 0)
        Fail("cannot sign");
    TBytes der(derSize);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derSize, Digest.data(), Digest.size()) <= 0)
        Fail("cannot sign");
    const unsigned char* p = der.data();
    TEcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derSize)));
    if (!sig) Fail("cannot sign");
    TBytes out(kP256SignatureSize);
    // DER drops leading zeros, so r and s are padded back to 32 bytes each; otherwise s would not
    // start at offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32)
        Fail("cannot sign");
    return out;
}

} // namespace rtl
