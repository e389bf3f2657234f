#pragma once
// SHA-256 and ECDSA on the curve P-256: what checks that an update comes from
// its vendor. Windows does it through CNG, other hosts through libcrypto.
//
// Keys and signatures are plain bytes in the forms every implementation
// shares: a public key is the 65-byte uncompressed point 04 || X || Y, a
// private key the 32-byte scalar d, a signature r || s (32 bytes each, big
// endian).
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace rtl {

class TStream;

using TBytes = std::vector<uint8_t>;
using TSha256Digest = std::array<uint8_t, 32>;

constexpr size_t kP256PointSize = 65;
constexpr size_t kP256ScalarSize = 32;
constexpr size_t kP256SignatureSize = 64;

// SHA-256 of data handed in in pieces. Raises when the system offers none.
class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Update(const void* Data, size_t Size);
    // The digest of everything handed in; the object is spent afterwards.
    TSha256Digest Final();

    static TSha256Digest Of(std::string_view Data) {
        TSha256 h;
        h.Update(Data.data(), Data.size());
        return h.Final();
    }

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl;
};

// SHA-256 of a stream's bytes from its position to its end; Size, when
// given, gets how many bytes there were.
TSha256Digest StreamSha256(TStream& S, uint64_t* Size = nullptr);

// True when Signature is a valid ECDSA P-256 signature of Digest under
// PublicKey. A key that is not a point of the curve, or a signature of the
// wrong size, is simply not valid.
bool VerifyP256(const TBytes& PublicKey, const TSha256Digest& Digest, const TBytes& Signature);

// A private key, held in memory, for making signatures.
class TP256Key {
public:
    ~TP256Key();
    TP256Key(TP256Key&&) noexcept;
    TP256Key& operator=(TP256Key&&) noexcept;

    // A new random key.
    static TP256Key Generate();
    // The key with the scalar D whose public point is PublicKey; raises when
    // they do not form a key of the curve.
    static TP256Key FromKeyPair(const TBytes& D, const TBytes& PublicKey);

    TBytes PublicKey() const;
    TBytes PrivateScalar() const;
    // r || s over Digest.
    TBytes Sign(const TSha256Digest& Digest) const;

private:
    struct TImpl;
    explicit TP256Key(std::unique_ptr<TImpl> Impl);
    std::unique_ptr<TImpl> impl;
};

} // namespace rtl
