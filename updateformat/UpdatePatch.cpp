// A patch's header and its VCDIFF decoder: every instruction checked against
// the window it may read, every size and offset added with overflow checks,
// memory bounded by one window.
#include "updateformat/UpdatePatch.h"

#include "rtl/NameCase.h"
#include "updateformat/DiffForm.h"
#include "updateformat/PatchBytes.h"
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

// How reading a VCDIFF integer ended. TooLong: ten bytes and it still goes
// on; TooLarge: its value does not fit in 64 bits.
enum class TIntEnd { Read, Ended, TooLong, TooLarge };

// The decoder's one integer reader, on vcd::GetInt. Take(B) hands out the
// next byte of what holds the integer, false at its end.
template <class F> TIntEnd ReadInt(F Take, uint64_t& V) {
    bool ended = false;
    int n = 0;
    uint64_t before = 0; // the value before the byte taken last
    const bool fits = vcd::GetInt(
        [&] {
            uint8_t b = 0;
            before = V, ++n;
            ended = !Take(b); // a 0 ends the integer
            return b;
        },
        V);
    if (ended) return TIntEnd::Ended;
    if (fits) return TIntEnd::Read;
    // GetInt stops where seven more bits would not fit, or after ten bytes.
    return n == 10 && !(before >> 57) ? TIntEnd::TooLong : TIntEnd::TooLarge;
}

// The patch's bytes through a buffer, each read naming what it was after
// when the data ends.
class TPatchReader {
public:
    explicit TPatchReader(rtl::TStream& S) : s(S), buf(1 << 16) {}

    bool AtEnd() { return pos == len && !Refill(); }
    bool Take(uint8_t& B) {
        if (pos == len && !Refill()) return false;
        B = buf[pos++];
        return true;
    }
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
        const TIntEnd e = ReadInt([this](uint8_t& b) { return Take(b); }, v);
        if (e == TIntEnd::Ended) Fail(What);
        if (e != TIntEnd::Read) Fail(std::string("VCDIFF: an integer overflows (") + What + ")");
        return v;
    }
    // Bytes taken since the start.
    uint64_t Offset() const { return done + pos; }
    // Bytes left in the stream past what is buffered, or -1 when unknown.
    int64_t Left() {
        const int64_t size = s.Size(), at = s.Position();
        if (size < 0 || at < 0 || at > size) return -1;
        return size - at + static_cast<int64_t>(len - pos);
    }

private:
    bool Refill() {
        const int64_t n = s.Read(buf.data(), static_cast<int64_t>(buf.size()));
        done += len;
        pos = 0;
        len = n > 0 ? static_cast<size_t>(n) : 0;
        return len > 0;
    }
    rtl::TStream& s;
    std::vector<uint8_t> buf;
    size_t pos = 0, len = 0;
    uint64_t done = 0; // bytes of the buffers before this one
};

// One of a window's sections, read up to its end.
struct TSection {
    const uint8_t* p = nullptr;
    size_t len = 0, at = 0;
    // False at the section's end.
    bool Byte(uint8_t& B) {
        if (at == len) return false;
        B = p[at++];
        return true;
    }
};

// A window as its header declares it, with its three sections.
struct TWindow {
    std::string At; // " at window N": the end of every message about it
    uint8_t Indicator = 0;
    uint64_t SegLen = 0, SegPos = 0, TargetLen = 0;
    uint32_t Adler = 0;
    TSection Data, Inst, Addr;

    [[noreturn]] void Fail(const std::string& Why) const { upd::Fail("VCDIFF: " + Why + At); }
    // An integer of section S; false at the section's end, where one too long
    // or too large counts as cut off.
    bool Int(TSection& S, uint64_t& V) const {
        const TIntEnd e = ReadInt([&S](uint8_t& b) { return S.Byte(b); }, V);
        if (e == TIntEnd::Read) return true;
        if (e == TIntEnd::Ended || S.at == S.len) return false;
        Fail("an integer overflows");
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

// One decode of VCDIFF data: the patch, the base and the result read through
// caches, and what is made so far.
class TDecoder {
public:
    TDecoder(const TPatchHeader& Header, TPatchReader& In, rtl::TStream& Base, rtl::TStream& Result)
        : header(Header), in(In), baseSize(Base.Size()), base(Base), resultCache(Result),
          result(Result) {
        result.SetPosition(0);
    }
    // Reads window Index, makes its bytes and appends them to the result.
    void Window(uint64_t Index);
    // The result's size and SHA-256 against the header's.
    void Finish();

private:
    TWindow ReadWindow(uint64_t Index);
    void ReadSections(TWindow& W, uint64_t DeltaLen, const std::string& Truncated);
    void RunInstructions(TWindow& W);
    void Copy(TWindow& W, vcd::TAddressCache& Cache, uint8_t Mode, uint64_t Here, uint8_t* Out,
              uint64_t Size);

    const TPatchHeader& header;
    TPatchReader& in;
    const int64_t baseSize;
    TSourceCache base, resultCache;
    rtl::TStream& result;
    rtl::TSha256 digest;
    uint64_t written = 0;
    std::vector<uint8_t> target, sections;
};

// The file header: magic, indicator, an application header skipped.
void ReadFileHeader(TPatchReader& In) {
    using namespace vcd;
    uint8_t magic[4];
    In.Bytes(magic, 4, "VCDIFF: truncated file header");
    if (std::memcmp(magic, kMagic, 4) != 0) Fail("VCDIFF: no VCDIFF data after the header");
    const uint8_t hdr = In.Byte("VCDIFF: truncated file header");
    if (hdr & kDecompress) Fail("VCDIFF: secondary compression is not supported");
    if (hdr & kCodeTable) Fail("VCDIFF: a custom code table is not supported");
    if (hdr & ~(kDecompress | kCodeTable | kAppHeader))
        Fail("VCDIFF: unknown bits in the file header's indicator");
    if (hdr & kAppHeader) {
        // xdelta3 names its files here; nothing of it is used.
        const uint64_t n = In.Int("VCDIFF: truncated application header");
        In.Skip(n, "VCDIFF: truncated application header");
    }
}

// The window's indicator and source segment, then its delta encoding.
TWindow TDecoder::ReadWindow(uint64_t Index) {
    using namespace vcd;
    TWindow w;
    w.At = " at window " + std::to_string(Index);
    const std::string truncated = "VCDIFF: truncated window" + w.At;
    const uint8_t ind = w.Indicator = in.Byte(truncated.c_str());
    if (ind & ~(kSource | kTarget | kAdler32)) w.Fail("unknown bits in the window's indicator");
    if ((ind & kSource) && (ind & kTarget)) w.Fail("both a base and a result segment");
    if (ind & (kSource | kTarget)) {
        w.SegLen = in.Int(truncated.c_str());
        w.SegPos = in.Int(truncated.c_str());
        // A segment lies wholly in what it is taken from: the base, or
        // the part of the result already written.
        const uint64_t limit =
            ind & kSource ? static_cast<uint64_t>(std::max<int64_t>(baseSize, 0)) : written;
        if (w.SegPos > limit || w.SegLen > limit - w.SegPos)
            w.Fail(std::string("the source segment lies beyond the ") +
                   (ind & kSource ? "base's " + std::to_string(limit) + " bytes"
                                  : "result's " + std::to_string(limit) + " bytes so far"));
    }
    const uint64_t deltaLen = in.Int(truncated.c_str());
    // Nothing is held for a window whose bytes the patch does not have.
    const int64_t left = in.Left();
    if (left >= 0 && deltaLen > static_cast<uint64_t>(left)) Fail(truncated);
    ReadSections(w, deltaLen, truncated);
    return w;
}

// The delta encoding: the window's length, the sections' lengths, the
// adler32, then the sections, read whole into sections.
void TDecoder::ReadSections(TWindow& W, uint64_t DeltaLen, const std::string& Truncated) {
    const uint64_t start = in.Offset();
    auto integer = [&] {
        uint64_t v;
        switch (ReadInt([this](uint8_t& b) { return in.Take(b); }, v)) {
        case TIntEnd::Read:
            return v;
        case TIntEnd::Ended:
            Fail(Truncated);
        case TIntEnd::TooLong:
            // Whether it goes on is read first: the patch may end there.
            if (in.AtEnd()) Fail(Truncated);
            [[fallthrough]];
        default:
            W.Fail("an integer overflows");
        }
    };
    W.TargetLen = integer();
    if (W.TargetLen > kMaxPatchWindow)
        W.Fail("a window of " + std::to_string(W.TargetLen) + " bytes is above the limit of " +
               std::to_string(kMaxPatchWindow) + " bytes");
    // The result never outgrows what the header declares.
    if (W.TargetLen > header.ResultSize - written)
        W.Fail("the result is larger than declared (" + std::to_string(header.ResultSize) +
               " bytes)");
    if (in.Byte(Truncated.c_str())) W.Fail("secondary compression is not supported");
    const uint64_t dataLen = integer(), instLen = integer(), addrLen = integer();
    if (W.Indicator & vcd::kAdler32) {
        uint8_t c[4];
        in.Bytes(c, 4, Truncated.c_str());
        W.Adler = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3];
    }
    // Every data byte is a byte of the window; the instructions and
    // addresses of a window are bounded like the window itself.
    if (dataLen > W.TargetLen) W.Fail("the data section is larger than the window");
    if (instLen > kMaxPatchWindow || addrLen > kMaxPatchWindow)
        W.Fail("a section is above the limit of " + std::to_string(kMaxPatchWindow) + " bytes");
    const uint64_t read = in.Offset() - start;
    if (read > DeltaLen || DeltaLen - read != dataLen + instLen + addrLen)
        W.Fail("the sections disagree with the length of the delta encoding");
    sections.resize(static_cast<size_t>(dataLen + instLen + addrLen));
    in.Bytes(sections.data(), sections.size(), Truncated.c_str());
    W.Data = {sections.data(), static_cast<size_t>(dataLen)};
    W.Inst = {W.Data.p + dataLen, static_cast<size_t>(instLen)};
    W.Addr = {W.Inst.p + instLen, static_cast<size_t>(addrLen)};
}

// Runs the window's instructions into target, each checked against what the
// window holds; every byte of the window made, every section used.
void TDecoder::RunInstructions(TWindow& W) {
    using namespace vcd;
    static const TCodeTable table = DefaultCodeTable();
    target.resize(static_cast<size_t>(W.TargetLen));
    TAddressCache cache;
    TSection &data = W.Data, &inst = W.Inst;
    uint64_t here = 0; // bytes of the window made so far
    while (inst.at < inst.len) {
        const TCodeEntry& e = table[inst.p[inst.at++]];
        for (const TInstruction& i : {e.First, e.Second}) {
            if (i.Type == kNoop) continue;
            uint64_t size = i.Size;
            if (size == 0 && !W.Int(inst, size)) W.Fail("truncated instruction section");
            if (size == 0) W.Fail("an instruction of size 0");
            if (size > W.TargetLen - here)
                W.Fail("the instructions make more than the window's " +
                       std::to_string(W.TargetLen) + " bytes");
            uint8_t* out = target.data() + here;
            if (i.Type == kAdd) {
                if (size > data.len - data.at) W.Fail("the data section ends early");
                std::memcpy(out, data.p + data.at, static_cast<size_t>(size));
                data.at += static_cast<size_t>(size);
            } else if (i.Type == kRun) {
                uint8_t b;
                if (!data.Byte(b)) W.Fail("the data section ends early");
                std::memset(out, b, static_cast<size_t>(size));
            } else
                Copy(W, cache, i.Mode, here, out, size);
            here += size;
        }
    }
    if (here != W.TargetLen)
        W.Fail("the instructions make " + std::to_string(here) + " of the window's " +
               std::to_string(W.TargetLen) + " bytes");
    if (data.at != data.len || W.Addr.at != W.Addr.len)
        W.Fail("unused bytes in the data or addresses");
}

// A copy of Size bytes to Out, the window's byte Here, from the address its
// mode and the address section give.
void TDecoder::Copy(TWindow& W, vcd::TAddressCache& Cache, uint8_t Mode, uint64_t Here,
                    uint8_t* Out, uint64_t Size) {
    using namespace vcd;
    // The address space is the segment, then the window so far.
    const uint64_t now = W.SegLen + Here;
    uint64_t a = 0, v = 0;
    if (Mode >= 2 + kNearSize) {
        uint8_t b;
        if (!W.Addr.Byte(b)) W.Fail("the address section ends early");
        a = Cache.Same[(Mode - 2 - kNearSize) * 256 + b];
    } else {
        if (!W.Int(W.Addr, v)) W.Fail("the address section ends early");
        if (Mode == 0)
            a = v;
        else if (Mode == 1) {
            if (v > now) W.Fail("a copy address before the segment");
            a = now - v;
        } else {
            const uint64_t n = Cache.Near[Mode - 2];
            if (v > std::numeric_limits<uint64_t>::max() - n) W.Fail("a copy address overflows");
            a = n + v;
        }
    }
    // A copy reads only what comes before it.
    if (a >= now) W.Fail("a copy from past the current position");
    Cache.Update(a);
    if (a < W.SegLen) {
        if (Size > W.SegLen - a) W.Fail("copy beyond the source segment");
        if (W.Indicator & kSource)
            base.Read(W.SegPos + a, Out, Size);
        else {
            resultCache.Read(W.SegPos + a, Out, Size);
            result.Seek(static_cast<int64_t>(written), rtl::TSeekOrigin::soBeginning);
        }
    } else {
        // Byte by byte: a copy may overlap what it makes.
        const uint8_t* from = target.data() + (a - W.SegLen);
        for (uint64_t k = 0; k < Size; ++k)
            Out[k] = from[k];
    }
}

void TDecoder::Window(uint64_t Index) {
    TWindow w = ReadWindow(Index);
    RunInstructions(w);
    // The window is at most kMaxPatchWindow bytes: its length fits zlib's.
    if ((w.Indicator & vcd::kAdler32) &&
        adler32(1, target.data(), static_cast<uInt>(target.size())) != w.Adler)
        w.Fail("adler32 checksum mismatch");
    result.WriteBuffer(target.data(), static_cast<int64_t>(w.TargetLen));
    resultCache.Forget();
    digest.Update(target.data(), target.size());
    written += w.TargetLen;
}

void TDecoder::Finish() {
    if (written != header.ResultSize)
        Fail("VCDIFF: the result is " + std::to_string(written) + " bytes, shorter than the " +
             std::to_string(header.ResultSize) + " declared");
    if (digest.Final() != header.ResultDigest)
        Fail("the result's SHA-256 differs from the one the patch declares (checksum mismatch)");
    if (result.Size() != static_cast<int64_t>(written))
        result.SetSize(static_cast<int64_t>(written));
}

} // namespace

void ApplyPatch(const TPatchHeader& Header, rtl::TStream& Patch, rtl::TStream& Base,
                rtl::TStream& Result) {
    if (Header.Form == TPatchForm::Differences) return diff::Apply(Header, Patch, Base, Result);
    TPatchReader in(Patch);
    ReadFileHeader(in);
    TDecoder decoder(Header, in, Base, Result);
    for (uint64_t w = 0; !in.AtEnd(); ++w)
        decoder.Window(w);
    decoder.Finish();
}

} // namespace upd
