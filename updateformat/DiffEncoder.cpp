// The encoder of the differences form (DiffPatch.cpp has the form). It holds
// both files, and every place of the base under a hash of its next eight
// bytes (one place in a few when the base is large). The result is scanned
// once: while the stretch of the base that the last copy came from goes on
// matching well enough, nothing is searched for; where a place elsewhere in
// the base matches clearly better, the copy so far is cut where the matches
// thin out, the bytes that no copy explains go as extra bytes, and a new
// copy starts. Every search looks at a bounded number of places and bytes,
// the scan only moves forward, and the stretch between two cuts is looked
// over twice when the cut is made, so the work grows with the files,
// whatever their bytes.
#include "updateformat/DiffForm.h"
#include "updateformat/PatchBytes.h"
#include "updateformat/Vcdiff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace upd::diff {

namespace {

constexpr size_t kKey = 8;          // bytes a candidate shares with the result, at least
constexpr int kCandidates = 8;      // places looked at per search, at most
constexpr size_t kLongEnough = 256; // a match this long ends a search
constexpr size_t kBudget = 1024;    // bytes compared per search, at most
constexpr int64_t kBetter = 8;      // matches a new copy must have beyond the current one
constexpr uint64_t kFullIndex = uint64_t(128) << 20; // bases up to this size index every place
constexpr uint64_t kMaxFile = uint64_t(1) << 32;     // places are held in 32 bits

std::vector<uint8_t> ReadAll(rtl::TStream& S) {
    S.SetPosition(0);
    const int64_t size = S.Size();
    if (size < 0 || static_cast<uint64_t>(size) >= kMaxFile)
        Fail("the differences form takes files below 4 GiB");
    std::vector<uint8_t> v(static_cast<size_t>(size));
    if (S.ReadUpTo(v.data(), size) != size) Fail("a file ended while it was read");
    return v;
}

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Equal bytes at a and b, up to Max, eight at a time.
size_t MatchLen(const uint8_t* a, const uint8_t* b, size_t Max) {
    size_t n = 0;
    while (n + 8 <= Max) {
        const uint64_t x = Load64(a + n) ^ Load64(b + n);
        if (x) return n + static_cast<size_t>(__builtin_ctzll(x) >> 3);
        n += 8;
    }
    while (n < Max && a[n] == b[n])
        ++n;
    return n;
}

class TEncoder {
public:
    TEncoder(std::vector<uint8_t> Old, std::vector<uint8_t> New)
        : old(std::move(Old)), cur(std::move(New)) {
        const uint64_t n = old.size();
        step = 1 + n / kFullIndex;
        bits = 10;
        while (bits < 24 && (uint64_t(1) << bits) < n / step)
            ++bits;
        head.assign(size_t(1) << bits, 0);
        chain.assign(static_cast<size_t>(n / step + 1), 0);
        for (uint64_t p = 0; p + kKey <= n; p += step) {
            uint32_t& h = head[Hash(&old[p])];
            chain[p / step] = h;
            h = static_cast<uint32_t>(p + 1);
        }
        steps += n;
    }

    // Cuts the result into copies from the base and extra bytes.
    void Align() {
        const int64_t N = static_cast<int64_t>(cur.size());
        int64_t scan = 0, len = 0, pos = 0, lastScan = 0, lastPos = 0, lastOffset = 0;
        while (scan < N) {
            int64_t oldScore = 0;
            scan += len;
            int64_t scsc = scan;
            for (; scan < N; ++scan) {
                len = Search(scan, scan + lastOffset, pos);
                for (; scsc < scan + len; ++scsc)
                    if (Same(scsc + lastOffset, scsc)) ++oldScore;
                steps += 1 + static_cast<uint64_t>(len);
                if ((len == oldScore && len != 0) || len > oldScore + kBetter) break;
                if (Same(scan + lastOffset, scan)) --oldScore;
            }
            if (len == oldScore && scan != N) continue;

            // The last copy goes on while more of its bytes match than not.
            int64_t s = 0, best = 0, lenf = 0;
            for (int64_t i = 0; lastScan + i < scan && lastPos + i < OldSize();) {
                if (old[lastPos + i] == cur[lastScan + i]) ++s;
                ++i;
                if (s * 2 - i > best * 2 - lenf) best = s, lenf = i;
            }
            // And the new one reaches back the same way, as far as that.
            int64_t lenb = 0;
            if (scan < N) {
                s = 0, best = 0;
                for (int64_t i = 1; scan - i >= lastScan + lenf && pos >= i; ++i) {
                    if (old[pos - i] == cur[scan - i]) ++s;
                    if (s * 2 - i > best * 2 - lenb) best = s, lenb = i;
                }
            }
            steps += static_cast<uint64_t>(scan - lastScan) * 2;
            segments.push_back({static_cast<uint64_t>(lastScan), static_cast<uint64_t>(lastPos),
                                static_cast<uint64_t>(lenf)});
            extras.push_back(static_cast<uint64_t>((scan - lenb) - (lastScan + lenf)));
            if (segments.size() > kMaxSegments)
                Fail("the files differ in more places than the differences form holds");
            lastScan = scan - lenb;
            lastPos = pos - lenb;
            lastOffset = pos - scan;
        }
    }

    // Writes the form's data: flags, counts, then the three sections.
    void Write(rtl::TStream& Patch) {
        TLayout oldLayout = ParseLayout(old), newLayout = ParseLayout(cur);
        std::string layouts;
        for (const TLayout* l : {&oldLayout, &newLayout}) {
            vcd::PutInt(layouts, l->Base);
            vcd::PutInt(layouts, l->Ranges.size());
            for (const TRange& r : l->Ranges)
                for (uint64_t v : {r.Offset, r.Address, r.FileSize, r.MemSize})
                    vcd::PutInt(layouts, v);
        }
        TProjection map(segments, std::move(oldLayout), std::move(newLayout));
        // The operands of code to project: those that leave the most
        // differences of zero.
        uint8_t project = 0;
        uint64_t most = Zeros(map, 0).back();
        for (uint8_t kinds : {kProjectBranches, uint8_t(kProjectBranches | kProjectRipRelative)}) {
            const uint64_t z = Zeros(map, kinds).back();
            if (z > most) most = z, project = kinds;
        }
        // Then for each range of the base what it holds, by the same measure.
        const size_t ranges = map.Modes.size();
        std::vector<uint64_t> best = Zeros(map, project);
        std::vector<uint8_t> modes(ranges, kCode);
        for (uint8_t mode = kUntouched; ranges && mode < kRangeModes; ++mode) {
            if (mode == kImageRelative && !map.Old().Base) continue; // as kAddresses
            std::fill(map.Modes.begin(), map.Modes.end(), mode);
            const std::vector<uint64_t> z = Zeros(map, project);
            for (size_t k = 0; k < ranges; ++k)
                if (z[k] > best[k]) best[k] = z[k], modes[k] = mode;
        }
        map.Modes = modes;
        for (uint8_t m : modes)
            layouts += static_cast<char>(m);
        std::string control;
        uint64_t place = 0, copied = 0, extra = 0;
        for (size_t k = 0; k < segments.size(); ++k) {
            const int64_t jump = static_cast<int64_t>(segments[k].OldAt - place);
            vcd::PutInt(control,
                        jump >= 0 ? uint64_t(jump) << 1 : (uint64_t(-(jump + 1)) << 1) | 1);
            vcd::PutInt(control, segments[k].Len);
            vcd::PutInt(control, extras[k]);
            place = segments[k].OldAt + segments[k].Len;
            copied += segments[k].Len;
            extra += extras[k];
        }
        std::string head(1, static_cast<char>(project));
        vcd::PutInt(head, segments.size());
        vcd::PutInt(head, control.size());
        vcd::PutInt(head, copied);
        vcd::PutInt(head, extra);
        head += layouts;
        Patch.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
        Patch.WriteBuffer(control.data(), static_cast<int64_t>(control.size()));
        Differences(map, project, [&](const TSegment&, uint64_t, const uint8_t* p, size_t n) {
            Patch.WriteBuffer(p, static_cast<int64_t>(n));
        });
        for (size_t k = 0; k < segments.size(); ++k)
            if (extras[k])
                Patch.WriteBuffer(&cur[segments[k].NewAt + segments[k].Len],
                                  static_cast<int64_t>(extras[k]));
    }

    uint64_t Steps() const { return steps; }

private:
    int64_t OldSize() const { return static_cast<int64_t>(old.size()); }
    bool Same(int64_t o, int64_t n) const {
        return o >= 0 && o < OldSize() &&
               old[static_cast<size_t>(o)] == cur[static_cast<size_t>(n)];
    }
    uint32_t Hash(const uint8_t* p) const {
        return static_cast<uint32_t>((Load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }

    // The longest match for the result at Scan among a few places of the
    // base, the one nearest Expected among equals; its length, and its
    // place in Pos.
    int64_t Search(int64_t Scan, int64_t Expected, int64_t& Pos) {
        const size_t at = static_cast<size_t>(Scan);
        if (at + kKey > cur.size()) return 0;
        size_t best = 0, budget = kBudget;
        int64_t bestPos = 0;
        uint32_t c = head[Hash(&cur[at])];
        for (int tries = 0; c && tries < kCandidates && budget; ++tries) {
            const size_t p = c - 1;
            c = chain[p / step];
            const size_t max = std::min({old.size() - p, cur.size() - at, kLongEnough, budget});
            const size_t n = MatchLen(&old[p], &cur[at], max);
            budget -= std::min(budget, n + 1);
            steps += n / 8 + 1;
            const int64_t pp = static_cast<int64_t>(p);
            if (n > best ||
                (n == best && n && std::llabs(pp - Expected) < std::llabs(bestPos - Expected)))
                best = n, bestPos = pp;
            if (best >= kLongEnough) break;
        }
        if (best < kKey) return 0;
        Pos = bestPos;
        return static_cast<int64_t>(best);
    }

    // Hands Emit the differences of every copy in turn, the base's bytes
    // projected through Map when Project, cut as the decoder cuts them.
    template <class F> void Differences(const TProjection& Map, uint8_t Project, F Emit) {
        constexpr size_t kChunk = 1 << 16;
        std::vector<uint8_t> buf(kChunk), d(kChunk);
        const bool projecting = Project || std::any_of(Map.Modes.begin(), Map.Modes.end(),
                                                       [](uint8_t m) { return m >= kAddresses; });
        for (const TSegment& seg : segments) {
            size_t held = 0;
            for (uint64_t done = 0; done < seg.Len;) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, seg.Len - done));
                if (want > held)
                    std::memcpy(buf.data() + held, &old[seg.OldAt + done + held], want - held);
                const bool atEnd = done + want == seg.Len;
                const size_t n =
                    projecting ? Map.Project(buf.data(), want, atEnd, seg, done, Project) : want;
                const uint8_t* now = &cur[seg.NewAt + done];
                for (size_t i = 0; i < n; ++i)
                    d[i] = static_cast<uint8_t>(now[i] - buf[i]);
                Emit(seg, done, d.data(), n);
                std::memmove(buf.data(), buf.data() + n, want - n);
                held = want - n;
                done += n;
            }
            steps += seg.Len;
        }
    }

    // The differences of zero in each range of the base, then outside them,
    // then in all.
    std::vector<uint64_t> Zeros(const TProjection& Map, uint8_t Project) {
        const size_t ranges = Map.Modes.size();
        std::vector<uint64_t> zeros(ranges + 2);
        Differences(Map, Project, [&](const TSegment& s, uint64_t at, const uint8_t* p, size_t n) {
            for (size_t i = 0; i < n;) {
                // A stretch of one range at a time.
                const uint64_t place = s.OldAt + at + i;
                const int k = Map.RangeOf(place);
                size_t len = n - i;
                if (k >= 0) {
                    const TRange& r = Map.Old().Ranges[static_cast<size_t>(k)];
                    len =
                        static_cast<size_t>(std::min<uint64_t>(len, r.Offset + r.FileSize - place));
                }
                const uint64_t z = static_cast<uint64_t>(std::count(p + i, p + i + len, 0));
                zeros[k >= 0 ? static_cast<size_t>(k) : ranges] += z;
                zeros.back() += z;
                i += len;
            }
        });
        return zeros;
    }

    std::vector<uint8_t> old, cur;
    uint64_t step = 1;
    int bits = 10;
    std::vector<uint32_t> head, chain;
    std::vector<TSegment> segments;
    std::vector<uint64_t> extras;
    uint64_t steps = 0;
};

// A field of a file's headers; 0 past the file's end, so that a header that
// points outside the file finds nothing there.
uint64_t LE(const std::vector<uint8_t>& F, uint64_t At, int N) {
    if (At > F.size() || uint64_t(N) > F.size() - At) return 0;
    return GetLE(F.data() + At, N);
}

} // namespace

TLayout ParseLayout(const std::vector<uint8_t>& F) {
    TLayout l;
    auto add = [&](uint64_t offset, uint64_t address, uint64_t fileSize, uint64_t memSize) {
        fileSize = std::min<uint64_t>(fileSize, offset < F.size() ? F.size() - offset : 0);
        memSize = std::max(fileSize, memSize);
        if (l.Ranges.size() < kMaxRanges && memSize)
            l.Ranges.push_back({offset, address, fileSize, memSize});
    };
    if (F.size() >= 0x40 && F[0] == 'M' && F[1] == 'Z') {
        const uint64_t pe = LE(F, 0x3C, 4);
        if (LE(F, pe, 4) != 0x4550) return l; // "PE\0\0"
        const uint64_t sections = LE(F, pe + 6, 2), optional = LE(F, pe + 20, 2);
        const uint64_t magic = LE(F, pe + 24, 2);
        l.Base = magic == 0x20B ? LE(F, pe + 24 + 24, 8) : LE(F, pe + 24 + 28, 4);
        for (uint64_t i = 0, at = pe + 24 + optional; i < sections; ++i, at += 40) {
            const uint64_t virtualSize = LE(F, at + 8, 4), rawSize = LE(F, at + 16, 4);
            // Bytes of the file past the section's size in memory are padding.
            add(LE(F, at + 20, 4), l.Base + LE(F, at + 12, 4),
                virtualSize ? std::min(rawSize, virtualSize) : rawSize, virtualSize);
        }
    } else if (F.size() >= 0x40 && LE(F, 0, 4) == 0x464C457F && F[5] == 1) {
        // "\x7FELF", little-endian: the sections the program loads, or
        // without a section table its loadable segments.
        const bool wide = F[4] == 2;
        const int w = wide ? 8 : 4;
        const uint64_t sections = LE(F, wide ? 40 : 32, w);
        const uint64_t entry = LE(F, wide ? 58 : 46, 2), count = LE(F, wide ? 60 : 48, 2);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t h = sections + i * entry;
            const uint64_t type = LE(F, h + 4, 4), flags = LE(F, h + 8, w);
            const uint64_t address = LE(F, h + 8 + w, w), offset = LE(F, h + 8 + 2 * w, w),
                           size = LE(F, h + 8 + 3 * w, w);
            // Loaded, and not the template of thread-local data, whose
            // addresses others reuse.
            if (!(flags & 0x2) || (type == 8 && (flags & 0x400))) continue;
            add(offset, address, type == 8 ? 0 : size, size);
        }
        if (!l.Ranges.empty()) return l;
        const uint64_t table = LE(F, wide ? 32 : 28, w);
        const uint64_t size = LE(F, wide ? 54 : 42, 2), segments = LE(F, wide ? 56 : 44, 2);
        for (uint64_t i = 0; i < segments; ++i) {
            const uint64_t h = table + i * size;
            if (LE(F, h, 4) != 1) continue; // loadable segments only
            if (wide)
                add(LE(F, h + 8, 8), LE(F, h + 16, 8), LE(F, h + 32, 8), LE(F, h + 40, 8));
            else
                add(LE(F, h + 4, 4), LE(F, h + 8, 4), LE(F, h + 16, 4), LE(F, h + 20, 4));
        }
    }
    return l;
}

uint64_t Encode(rtl::TStream& Base, rtl::TStream& Target, rtl::TStream& Patch) {
    try {
        TEncoder e(ReadAll(Base), ReadAll(Target));
        e.Align();
        e.Write(Patch);
        return e.Steps();
    } catch (const std::bad_alloc&) {
        // Both files and the index are held: a 32-bit program runs out first.
        Fail("not enough memory to hold both files for the differences form");
    }
}

} // namespace upd::diff
