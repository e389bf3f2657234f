// The binary patch harness: any bytes through ReadPatchHeader and ApplyPatch.
#include "fuzz/PatchFuzz.h"

#include "rtl/Crypto.h"
#include "rtl/Exception.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdatePatch.h"

namespace patchfuzz {

// Makes one fixed text and tests patches against it: CheckPatch applies arbitrary bytes to it as a
// patch, and SeedPatches encodes edited copies of it into patches that do apply. Both sides call
// Base, so its text must come out the same each time; otherwise the seeds would be patches for
// another base.
std::string Base() {
    // Text-like, with repeats, so that copies find something.
    std::string s;
    // The numbers 0 to 96 fill 2900 bytes, after which the text repeats. Only whole lines are
    // added, so it ends at 6003 bytes, not 6000.
    for (int i = 0; s.size() < 6000; ++i)
        s += "line " + std::to_string(i % 97) + " of the installed file\n";
    return s;
}

std::string CheckPatch(const uint8_t* data, size_t size) {
    static const std::string base = Base();
    rtl::TMemoryStream patch, b, result;
    patch.WriteBuffer(data, static_cast<int64_t>(size));
    // Writing left the position at the end, where no header could be read.
    patch.SetPosition(0);
    b.WriteBuffer(base.data(), static_cast<int64_t>(base.size()));
    upd::TPatchHeader h;
    try {
        h = upd::ReadPatchHeader(patch);
        // A declared result larger than a fuzz input could make is refused
        // by the size check; nothing here holds more than a window.
        upd::ApplyPatch(h, patch, b, result);
    } catch (const rtl::Exception& e) {
        // A refusal passes only if it carries a message. Other standard exceptions, such as
        // std::bad_alloc, fall to the next handler and count as findings.
        return e.Message().empty() ? "a refusal without a reason" : "";
    } catch (const std::exception& e) {
        return std::string("a failure that is not a refusal: ") + e.what();
    }
    const auto& r = result.Data();
    if (r.size() != h.ResultSize) return "a result of another size than declared";
    if (rtl::TSha256::Of(std::string_view(reinterpret_cast<const char*>(r.data()), r.size())) !=
        h.ResultDigest)
        return "a result of another digest than declared";
    return "";
}

std::vector<std::pair<std::string, std::string>> SeedPatches() {
    const std::string base = Base();
    std::string changed = base;
    changed[100] = '#';
    const std::pair<const char*, std::string> targets[] = {
        {"byte", changed},
        {"insert", "new first line\n" + base},
        {"truncate", base.substr(0, 2500)},
        {"windows", base + base.substr(0, 3000) + "tail"},
        {"empty", ""},
        {"new", std::string(300, 'z') + "fresh bytes 0123456789"},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, target] : targets)
        for (const upd::TPatchForm form : upd::kPatchForms) {
            rtl::TMemoryStream b, t, p;
            b.WriteBuffer(base.data(), static_cast<int64_t>(base.size()));
            t.WriteBuffer(target.data(), static_cast<int64_t>(target.size()));
            upd::TPatchOptions o;
            o.Form = form;
            // The "windows" target has 6003 + 3000 + 4 = 9007 bytes, so it needs five windows of
            // this size.
            o.WindowSize = 2048; // several windows in the larger seeds
            upd::MakePatch(b, t, p, o);
            out.emplace_back(std::string(name) + "-v" + std::to_string(static_cast<int>(form)),
                             std::string(p.Data().begin(), p.Data().end()));
        }
    return out;
}

} // namespace patchfuzz
