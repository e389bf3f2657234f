// A patch's header and its VCDIFF decoder: every instruction checked against
// the window it may read, every size and offset added with overflow checks,
// memory bounded by one window.
#include "updateformat/UpdatePatch.h"

#include "rtl/Exception.h"
#include "rtl/NameCase.h"
#include "updateformat/DiffForm.h"
#include "updateformat/Vcdiff.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>
#include <zlib.h>

namespace upd {

std::string PatchEntryName(const std::string& Section) {
    return Section + kPatchSuffix;
}

bool IsPatchEntryName(const std::string& Name, std::string& Section) {
    const size_t n = std::strlen(kPatchSuffix);
    // A name that is the suffix alone makes no file.
    if (Name.size() <= n ||
        !rtl::SameName(std::string_view(Name).substr(Name.size() - n), kPatchSuffix))
        return false;
    Section = Name.substr(0, Name.size() - n);
    return true;
}

// The header, all integers little-endian:
//
//   offset  size  field
//        0     7  magic "QVPATCH"
//        7     1  version: the form of the data after the header (TPatchForm)
//        8     4  flags, 0 (no flag is defined; a patch with one is refused)
//       12     8  base size in bytes
//       20    32  SHA-256 of the base
//       52     8  result size in bytes
//       60    32  SHA-256 of the result
//       92        the data, to the end of the entry: for version 1, RFC 3284
//                 VCDIFF
namespace {

constexpr char kHeaderMagic[7] = {'Q', 'V', 'P', 'A', 'T', 'C', 'H'};
constexpr size_t kVersionAt = 7, kFlagsAt = 8, kBaseSizeAt = 12, kBaseDigestAt = 20,
                 kResultSizeAt = 52, kResultDigestAt = 60;
static_assert(kResultDigestAt + 32 == kPatchHeaderSize);

uint64_t GetLE(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void PutLE(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}

[[noreturn]] void Fail(const std::string& Why) {
    throw rtl::Exception("Patch: " + Why);
}

// "version 1", "versions 1 and 2", ...
std::string KnownVersions() {
    const size_t n = std::size(kPatchForms);
    std::string s = n > 1 ? "versions " : "version ";
    for (size_t i = 0; i < n; ++i)
        s += (i == 0       ? ""
              : i + 1 == n ? " and "
                           : ", ") +
             std::to_string(static_cast<int>(kPatchForms[i]));
    return s;
}

} // namespace

TPatchHeader ReadPatchHeader(rtl::TStream& Patch) {
    uint8_t h[kPatchHeaderSize];
    const int64_t got = Patch.ReadUpTo(h, static_cast<int64_t>(sizeof h));
    if (got < 7 || std::memcmp(h, kHeaderMagic, sizeof kHeaderMagic) != 0)
        Fail("not a patch (no QVPATCH header)");
    if (got < static_cast<int64_t>(sizeof h))
        Fail("truncated header (" + std::to_string(got) + " of " +
             std::to_string(kPatchHeaderSize) + " bytes)");
    const uint8_t version = h[kVersionAt];
    if (std::find(std::begin(kPatchForms), std::end(kPatchForms), TPatchForm{version}) ==
        std::end(kPatchForms))
        Fail("version " + std::to_string(version) + " is not supported (this program reads " +
             KnownVersions() + ")");
    if (GetLE(h + kFlagsAt, 4) != 0) Fail("unknown flags in the header");
    TPatchHeader r;
    r.Form = TPatchForm{version};
    r.BaseSize = GetLE(h + kBaseSizeAt, 8);
    r.ResultSize = GetLE(h + kResultSizeAt, 8);
    std::memcpy(r.BaseDigest.data(), h + kBaseDigestAt, 32);
    std::memcpy(r.ResultDigest.data(), h + kResultDigestAt, 32);
    // Streams count in signed 64-bit offsets.
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (r.BaseSize > kMax) Fail("the base size in the header is out of range");
    if (r.ResultSize > kMax) Fail("the result size in the header is out of range");
    return r;
}

void WritePatchHeader(const TPatchHeader& Header, rtl::TStream& Patch) {
    uint8_t h[kPatchHeaderSize] = {};
    std::memcpy(h, kHeaderMagic, sizeof kHeaderMagic);
    h[kVersionAt] = static_cast<uint8_t>(Header.Form);
    PutLE(h + kBaseSizeAt, Header.BaseSize, 8);
    std::memcpy(h + kBaseDigestAt, Header.BaseDigest.data(), 32);
    PutLE(h + kResultSizeAt, Header.ResultSize, 8);
    std::memcpy(h + kResultDigestAt, Header.ResultDigest.data(), 32);
    Patch.WriteBuffer(h, sizeof h);
}

namespace {

// The patch's bytes through a buffer, each read naming what it was after
// when the data ends.
class TPatchReader {
public:
    explicit TPatchReader(rtl::TStream& S) : s(S), buf(1 << 16) {}

    bool AtEnd() { return pos == len && !Refill(); }
    uint8_t Byte(const char* What) {
        if (pos == len && !Refill()) Fail(What);
        return buf[pos++];
    }
    void Bytes(uint8_t* Out, size_t N, const char* What) {
        while (N) {
            if (pos == len && !Refill()) Fail(What);
            const size_t n = std::min(N, len - pos);
            std::memcpy(Out, buf.data() + pos, n);
            pos += n, Out += n, N -= n;
        }
    }
    void Skip(uint64_t N, const char* What) {
        while (N) {
            if (pos == len && !Refill()) Fail(What);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(N, len - pos));
            pos += n, N -= n;
        }
    }
    uint64_t Int(const char* What) {
        uint64_t v;
        if (!vcd::GetInt([&] { return Byte(What); }, v))
            Fail(std::string("VCDIFF: an integer overflows (") + What + ")");
        return v;
    }
    // Bytes left in the stream past what is buffered, or -1 when unknown.
    int64_t Left() {
        const int64_t size = s.Size(), at = s.Position();
        if (size < 0 || at < 0 || at > size) return -1;
        return size - at + static_cast<int64_t>(len - pos);
    }

private:
    bool Refill() {
        const int64_t n = s.Read(buf.data(), static_cast<int64_t>(buf.size()));
        pos = 0;
        len = n > 0 ? static_cast<size_t>(n) : 0;
        return len > 0;
    }
    rtl::TStream& s;
    std::vector<uint8_t> buf;
    size_t pos = 0, len = 0;
};

// One of a window's sections, read up to its end; Where names the window.
struct TSection {
    const uint8_t* p = nullptr;
    size_t len = 0, at = 0;
    const std::string* where = nullptr;
    // False at the section's end.
    bool Int(uint64_t& V) {
        V = 0;
        for (int i = 0; i < 10 && at < len; ++i) {
            const uint8_t b = p[at++];
            // Seven more bits must still fit in 64.
            if (V >> 57) break;
            V = (V << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        if (at == len) return false;
        Fail("VCDIFF: an integer overflows" + *where);
    }
    bool Byte(uint8_t& B) {
        if (at == len) return false;
        B = p[at++];
        return true;
    }
};

// Reads of a stream at offsets through a few pages kept by their last use,
// so that the many small copies of a window, which jump about a few regions
// of the base, cost a seek a page rather than one each.
class TSourceCache {
public:
    explicit TSourceCache(rtl::TStream& S) : s(S) { pages.reserve(kPages); }
    void Read(uint64_t At, uint8_t* Out, uint64_t N) {
        if (N >= kLarge) {
            s.Seek(static_cast<int64_t>(At), rtl::TSeekOrigin::soBeginning);
            if (s.ReadUpTo(Out, static_cast<int64_t>(N)) != static_cast<int64_t>(N))
                Fail("the base ended early");
            return;
        }
        while (N) {
            const TPage& p = Page(At / kPage);
            const uint64_t in = At % kPage;
            if (in >= p.held) Fail("the base ended early");
            const uint64_t n = std::min(N, p.held - in);
            std::memcpy(Out, p.bytes.data() + in, static_cast<size_t>(n));
            At += n, Out += n, N -= n;
        }
    }
    // The stream changed (the result grew): every page read again.
    void Forget() {
        for (TPage& p : pages)
            p.held = 0, p.index = kNone;
    }

private:
    static constexpr uint64_t kPage = 1 << 16, kLarge = 1 << 18, kNone = ~uint64_t(0);
    static constexpr size_t kPages = 32;
    struct TPage {
        uint64_t index = kNone, held = 0, used = 0;
        std::vector<uint8_t> bytes;
    };
    const TPage& Page(uint64_t Index) {
        TPage* victim = nullptr;
        for (TPage& p : pages) {
            if (p.index == Index) return p.used = ++clock, p;
            if (!victim || p.used < victim->used) victim = &p;
        }
        if (pages.size() < kPages) victim = &pages.emplace_back();
        victim->bytes.resize(kPage);
        s.Seek(static_cast<int64_t>(Index * kPage), rtl::TSeekOrigin::soBeginning);
        victim->held =
            static_cast<uint64_t>(s.ReadUpTo(victim->bytes.data(), static_cast<int64_t>(kPage)));
        victim->index = Index;
        victim->used = ++clock;
        return *victim;
    }
    rtl::TStream& s;
    std::vector<TPage> pages;
    uint64_t clock = 0;
};

} // namespace

void ApplyPatch(const TPatchHeader& Header, rtl::TStream& Patch, rtl::TStream& Base,
                rtl::TStream& Result) {
    if (Header.Form == TPatchForm::Differences) return diff::Apply(Header, Patch, Base, Result);
    using namespace vcd;
    static const TCodeTable table = DefaultCodeTable();
    TPatchReader in(Patch);
    uint8_t magic[4];
    in.Bytes(magic, 4, "VCDIFF: truncated file header");
    if (std::memcmp(magic, kMagic, 4) != 0) Fail("VCDIFF: no VCDIFF data after the header");
    const uint8_t hdr = in.Byte("VCDIFF: truncated file header");
    if (hdr & kDecompress) Fail("VCDIFF: secondary compression is not supported");
    if (hdr & kCodeTable) Fail("VCDIFF: a custom code table is not supported");
    if (hdr & ~(kDecompress | kCodeTable | kAppHeader))
        Fail("VCDIFF: unknown bits in the file header's indicator");
    if (hdr & kAppHeader) {
        // xdelta3 names its files here; nothing of it is used.
        const uint64_t n = in.Int("VCDIFF: truncated application header");
        in.Skip(n, "VCDIFF: truncated application header");
    }

    const int64_t baseSize = Base.Size();
    TSourceCache base(Base), result(Result);
    Result.SetPosition(0);
    rtl::TSha256 digest;
    uint64_t written = 0;
    std::vector<uint8_t> target, sections;
    for (uint64_t w = 0; !in.AtEnd(); ++w) {
        const std::string at = " at window " + std::to_string(w);
        auto fail = [&](const std::string& why) { Fail("VCDIFF: " + why + at); };
        const std::string truncatedText = "VCDIFF: truncated window" + at;
        const char* truncated = truncatedText.c_str();
        const uint8_t ind = in.Byte(truncated);
        if (ind & ~(kSource | kTarget | kAdler32)) fail("unknown bits in the window's indicator");
        if ((ind & kSource) && (ind & kTarget)) fail("both a base and a result segment");
        uint64_t segLen = 0, segPos = 0;
        if (ind & (kSource | kTarget)) {
            segLen = in.Int(truncated);
            segPos = in.Int(truncated);
            // A segment lies wholly in what it is taken from: the base, or
            // the part of the result already written.
            const uint64_t limit =
                ind & kSource ? static_cast<uint64_t>(std::max<int64_t>(baseSize, 0)) : written;
            if (segPos > limit || segLen > limit - segPos)
                fail(std::string("the source segment lies beyond the ") +
                     (ind & kSource ? "base's " + std::to_string(limit) + " bytes"
                                    : "result's " + std::to_string(limit) + " bytes so far"));
        }
        const uint64_t deltaLen = in.Int(truncated);
        // Nothing is held for a window whose bytes the patch does not have.
        const int64_t left = in.Left();
        if (left >= 0 && deltaLen > static_cast<uint64_t>(left)) Fail(truncatedText);
        TPatchReader& d = in;
        uint64_t deltaRead = 0;
        auto dInt = [&]() {
            // Counted against the declared length of the delta encoding.
            uint64_t v = 0;
            int n = 0;
            for (;;) {
                const uint8_t b = d.Byte(truncated);
                ++n;
                if (v >> 57 || n > 10) fail("an integer overflows");
                v = (v << 7) | (b & 0x7F);
                if (!(b & 0x80)) break;
            }
            deltaRead += static_cast<uint64_t>(n);
            return v;
        };
        const uint64_t targetLen = dInt();
        if (targetLen > kMaxPatchWindow)
            fail("a window of " + std::to_string(targetLen) + " bytes is above the limit of " +
                 std::to_string(kMaxPatchWindow) + " bytes");
        // The result never outgrows what the header declares.
        if (targetLen > Header.ResultSize - written)
            fail("the result is larger than declared (" + std::to_string(Header.ResultSize) +
                 " bytes)");
        const uint8_t deltaInd = d.Byte(truncated);
        ++deltaRead;
        if (deltaInd) fail("secondary compression is not supported");
        const uint64_t dataLen = dInt(), instLen = dInt(), addrLen = dInt();
        uint32_t adler = 0;
        if (ind & kAdler32) {
            uint8_t c[4];
            d.Bytes(c, 4, truncated);
            deltaRead += 4;
            adler = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3];
        }
        // Every data byte is a byte of the window; the instructions and
        // addresses of a window are bounded like the window itself.
        if (dataLen > targetLen) fail("the data section is larger than the window");
        if (instLen > kMaxPatchWindow || addrLen > kMaxPatchWindow)
            fail("a section is above the limit of " + std::to_string(kMaxPatchWindow) + " bytes");
        if (deltaRead > deltaLen || deltaLen - deltaRead != dataLen + instLen + addrLen)
            fail("the sections disagree with the length of the delta encoding");
        sections.resize(static_cast<size_t>(dataLen + instLen + addrLen));
        d.Bytes(sections.data(), sections.size(), truncated);
        TSection data{sections.data(), static_cast<size_t>(dataLen), 0, &at};
        TSection inst{data.p + dataLen, static_cast<size_t>(instLen), 0, &at};
        TSection addr{inst.p + instLen, static_cast<size_t>(addrLen), 0, &at};

        target.resize(static_cast<size_t>(targetLen));
        TAddressCache cache;
        uint64_t here = 0; // bytes of the window made so far
        while (inst.at < inst.len) {
            const TCodeEntry& e = table[inst.p[inst.at++]];
            for (const TInstruction& i : {e.First, e.Second}) {
                if (i.Type == kNoop) continue;
                uint64_t size = i.Size;
                if (size == 0 && !inst.Int(size)) fail("truncated instruction section");
                if (size == 0) fail("an instruction of size 0");
                if (size > targetLen - here)
                    fail("the instructions make more than the window's " +
                         std::to_string(targetLen) + " bytes");
                uint8_t* out = target.data() + here;
                if (i.Type == kAdd) {
                    if (size > data.len - data.at) fail("the data section ends early");
                    std::memcpy(out, data.p + data.at, static_cast<size_t>(size));
                    data.at += static_cast<size_t>(size);
                } else if (i.Type == kRun) {
                    uint8_t b;
                    if (!data.Byte(b)) fail("the data section ends early");
                    std::memset(out, b, static_cast<size_t>(size));
                } else {
                    // The address space is the segment, then the window so far.
                    const uint64_t now = segLen + here;
                    uint64_t a = 0, v = 0;
                    if (i.Mode >= 2 + kNearSize) {
                        uint8_t b;
                        if (!addr.Byte(b)) fail("the address section ends early");
                        a = cache.Same[(i.Mode - 2 - kNearSize) * 256 + b];
                    } else {
                        if (!addr.Int(v)) fail("the address section ends early");
                        if (i.Mode == 0)
                            a = v;
                        else if (i.Mode == 1) {
                            if (v > now) fail("a copy address before the segment");
                            a = now - v;
                        } else {
                            const uint64_t n = cache.Near[i.Mode - 2];
                            if (v > std::numeric_limits<uint64_t>::max() - n)
                                fail("a copy address overflows");
                            a = n + v;
                        }
                    }
                    // A copy reads only what comes before it.
                    if (a >= now) fail("a copy from past the current position");
                    cache.Update(a);
                    if (a < segLen) {
                        if (size > segLen - a) fail("copy beyond the source segment");
                        if (ind & kSource)
                            base.Read(segPos + a, out, size);
                        else {
                            result.Read(segPos + a, out, size);
                            Result.Seek(static_cast<int64_t>(written),
                                        rtl::TSeekOrigin::soBeginning);
                        }
                    } else {
                        // Byte by byte: a copy may overlap what it makes.
                        const uint8_t* from = target.data() + (a - segLen);
                        for (uint64_t k = 0; k < size; ++k)
                            out[k] = from[k];
                    }
                }
                here += size;
            }
        }
        if (here != targetLen)
            fail("the instructions make " + std::to_string(here) + " of the window's " +
                 std::to_string(targetLen) + " bytes");
        if (data.at != data.len || addr.at != addr.len)
            fail("unused bytes in the data or addresses");
        // The window is at most kMaxPatchWindow bytes: its length fits zlib's.
        if ((ind & kAdler32) &&
            adler32(1, target.data(), static_cast<uInt>(target.size())) != adler)
            fail("adler32 checksum mismatch");
        Result.WriteBuffer(target.data(), static_cast<int64_t>(targetLen));
        result.Forget();
        digest.Update(target.data(), target.size());
        written += targetLen;
    }
    if (written != Header.ResultSize)
        Fail("VCDIFF: the result is " + std::to_string(written) + " bytes, shorter than the " +
             std::to_string(Header.ResultSize) + " declared");
    if (digest.Final() != Header.ResultDigest)
        Fail("the result's SHA-256 differs from the one the patch declares (checksum mismatch)");
    if (Result.Size() != static_cast<int64_t>(written))
        Result.SetSize(static_cast<int64_t>(written));
}

} // namespace upd
