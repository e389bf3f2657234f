// What the cryptography does alike on every host: the SHA-256 of a whole stream.
#include "rtl/Crypto.h"

#include "rtl/Streams.h"

namespace rtl {

TSha256Digest StreamSha256(TStream& S, uint64_t* Size) {
    TSha256 h;
    std::vector<uint8_t> buf(1 << 16);
    uint64_t total = 0;
    for (int64_t n; (n = S.Read(buf.data(), static_cast<int64_t>(buf.size()))) > 0;) {
        h.Update(buf.data(), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    if (Size) *Size = total;
    return h.Final();
}

} // namespace rtl
