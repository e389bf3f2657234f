// An update made since an earlier release: what changed, and the patches
// that carry changed files, each checked as the updater will apply it.
#include "tools/mkupdate/Since.h"

#include "rtl/Crypto.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/NameCase.h"
#include "updateformat/UpdatePatch.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <zlib.h>

namespace mkupdate {

Comparison SelectChanged(std::vector<StagedFile> staged, std::vector<ReleaseFile> previous) {
    Comparison sum;
    std::vector<std::string> before, now;
    for (const auto& p : previous)
        before.push_back(p.name);
    for (const auto& f : staged)
        now.push_back(f.moveTo);
    if (const auto changes = TypeChanges(before, now); !changes.empty()) {
        std::string text;
        for (const auto& c : changes)
            text += (text.empty() ? "" : "; ") + c;
        // The installed file or folder stays, and the updater finds a file
        // where a folder must be (or the reverse) on every machine.
        throw rtl::Exception(
            "Cannot make an update since the previous release: " + text +
            ". An update cannot delete, so it could not be installed over the previous release; "
            "such a release needs a full update (without --since), installed into a clean folder");
    }
    std::map<std::string, ReleaseFile*, rtl::TNameLess> byName;
    for (auto& p : previous)
        byName.emplace(p.name, &p);
    for (auto& f : staged) {
        const auto it = byName.find(f.moveTo);
        if (it == byName.end()) {
            ++sum.added;
            sum.files.push_back(std::move(f));
            continue;
        }
        ReleaseFile& p = *it->second;
        byName.erase(it);
        // Sizes differ, or else the digests decide; a file is read only when
        // its size leaves the question open.
        if (p.name == f.moveTo && p.size == f.size && DigestOf(p) == FileDigest(f.source)) {
            ++sum.unchanged;
            continue;
        }
        ++sum.changed;
        f.previous = p.source;
        sum.files.push_back(std::move(f));
    }
    for (const auto& [key, p] : byName)
        sum.dropped.push_back(rtl::Slashed(p->name));
    std::sort(sum.dropped.begin(), sum.dropped.end());
    return sum;
}

PatchFiles::~PatchFiles() {
    for (const auto& f : files)
        rtl::RemoveFile(f);
}

std::string PatchFiles::New() {
    files.push_back(rtl::CreateTempFile(rtl::SystemTempFolder(), "qvpatch"));
    return files.back();
}

void PatchFiles::Remove(const std::string& File) {
    rtl::RemoveFile(File);
    files.erase(std::find(files.begin(), files.end(), File));
}

namespace {

// The bytes a file's content takes in the archive at this level (deflated,
// or stored when that is smaller).
int64_t StoredSize(const std::string& path, int level) {
    rtl::TFileStream in(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const int64_t raw = in.Size();
    if (level == 0) return raw;
    z_stream z{};
    if (deflateInit(&z, std::min(level, 9)) != Z_OK) throw rtl::Exception("Compression failed");
    struct TEnd {
        z_stream& z;
        ~TEnd() { deflateEnd(&z); }
    } end{z};
    std::vector<uint8_t> buf(1 << 16), out(1 << 16);
    int64_t made = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const int64_t n = in.Read(buf.data(), static_cast<int64_t>(buf.size()));
        z.next_in = buf.data();
        z.avail_in = static_cast<uInt>(std::max<int64_t>(n, 0));
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, n <= 0 ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) throw rtl::Exception("Compression failed");
            made += static_cast<int64_t>(out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    return std::min(made, raw);
}

// Where the file Made parts from the file Want: "" when they hold the same
// bytes. Both are read a block at a time, whatever their size.
std::string Difference(const std::string& made, const std::string& want) {
    rtl::TFileStream a(made, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    rtl::TFileStream b(want, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const int64_t size = b.Size();
    if (a.Size() != size)
        return "it makes " + std::to_string(a.Size()) + " bytes, the file has " +
               std::to_string(size);
    std::vector<uint8_t> x(1 << 16), y(1 << 16);
    for (int64_t at = 0; at < size;) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(x.size()), size - at);
        a.ReadBuffer(x.data(), n);
        b.ReadBuffer(y.data(), n);
        const auto part = std::mismatch(x.begin(), x.begin() + n, y.begin()).first;
        if (part != x.begin() + n)
            return "the byte at offset " + std::to_string(at + (part - x.begin())) + " differs";
        at += n;
    }
    return "";
}

// Applies the patch as the updater will: its header must name the previous
// form of the file as the base (the updater refuses any other), the decoder
// must take it, and what it makes must be the staged file itself, compared
// byte for byte rather than trusted to the digest the patch declares. The
// result goes through a temporary file, as the updater's goes through the
// update folder, so memory stays bounded by the decoder's windows. Returns
// why the patch fails, "" when it gives the file back.
std::string PatchProblem(const std::string& patch, const StagedFile& f) {
    const std::string made = rtl::CreateTempFile(rtl::SystemTempFolder(), "qvcheck");
    struct TRemove {
        const std::string& path;
        ~TRemove() { rtl::RemoveFile(path); }
    } remove{made};
    {
        rtl::TFileStream in(patch, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream base(f.previous, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream out(made, rtl::fmCreate);
        const auto refused = [](const std::exception& e) {
            return "the updater's decoder refuses it: " + std::string(e.what());
        };
        upd::TPatchHeader h;
        try {
            h = upd::ReadPatchHeader(in);
        } catch (const std::exception& e) {
            return refused(e);
        }
        uint64_t size = 0;
        if (rtl::StreamSha256(base, &size) != h.BaseDigest || size != h.BaseSize)
            return "its header names another file to apply it to, so the updater would refuse "
                   "it on every machine";
        base.SetPosition(0);
        try {
            upd::ApplyPatch(h, in, base, out);
        } catch (const std::exception& e) {
            return refused(e);
        }
    } // closed before it is read back
    return Difference(made, f.source);
}

} // namespace

std::optional<ChosenPatch> ChoosePatch(const StagedFile& f, const PatchRules& rules,
                                       PatchFiles& patches) {
    // A patch in each form this update may carry; the one that packs
    // smallest is weighed against the whole file. A form that cannot
    // carry the pair (the differences form takes files below 4 GiB that
    // differ in at most 262 144 places, and memory for both) is passed
    // over.
    std::optional<ChosenPatch> best;
    for (const upd::TPatchForm candidate : upd::kPatchForms) {
        if (rules.version && static_cast<int>(candidate) > rules.version) continue;
        const std::string made = patches.New();
        int64_t size = 0;
        try {
            rtl::TFileStream base(f.previous, rtl::fmOpenRead | rtl::fmShareDenyWrite);
            rtl::TFileStream target(f.source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
            rtl::TFileStream out(made, rtl::fmCreate);
            upd::TPatchOptions po;
            po.Form = candidate;
            if (rules.make)
                rules.make(base, target, out, po);
            else
                upd::MakePatch(base, target, out, po);
            size = out.Size();
        } catch (const rtl::Exception&) {
            if (candidate == upd::TPatchForm::Vcdiff) throw; // every pair fits it
            patches.Remove(made);
            continue;
        }
        const int64_t stored = StoredSize(made, rules.level);
        if (best && stored >= best->stored) {
            patches.Remove(made);
            continue;
        }
        if (best) patches.Remove(best->file);
        best = ChosenPatch{made, size, stored, 0, candidate, 0};
    }
    if (!best) return best;
    best->whole = StoredSize(f.source, rules.level);
    if (best->stored >= best->whole) {
        patches.Remove(best->file);
        return std::nullopt;
    }
    // Only a patch that ships is checked: one that lost is dropped here.
    // It is checked before anything is written, so a failure leaves OUT
    // as it was; and never replaced by the whole file, since a patch
    // that does not give its file back is a fault of ours to be seen.
    const auto start = std::chrono::steady_clock::now();
    if (const std::string why = PatchProblem(best->file, f); !why.empty())
        throw rtl::Exception("The patch made for " + rtl::Slashed(f.moveTo) +
                             " did not give the file back when applied to its previous "
                             "form (" +
                             why + "). This is a fault of mkupdate; nothing was written, and " +
                             rules.out +
                             " holds what it held before (--no-patches makes the update "
                             "with every changed file whole)");
    best->checkSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return best;
}

} // namespace mkupdate
