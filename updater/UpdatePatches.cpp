// The patches of an update applied after the extraction: every base checked against its header
// before any result is made, and the patches removed afterwards.
#include "updater/UpdatePatches.h"

#include "rtl/Crypto.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/NameCase.h"
#include "updateformat/InstallLayout.h"
#include "updateformat/UpdateFiles.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdatePatch.h"

#include <map>

namespace upd {

namespace {

TStepFailed PatchFailed(const std::string& Section, const rtl::Exception& E) {
    return TStepFailed("Nie udało się odtworzyć pliku " + Section + " z jego łatki (" +
                       E.Message() + "). Zainstalowane pliki nie zostały zmienione.");
}

TPatchHeader HeaderOf(const std::string& Patch, const std::string& Section) {
    try {
        rtl::TFileStream f(Patch, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        return ReadPatchHeader(f);
    } catch (const rtl::Exception& e) {
        throw PatchFailed(Section, e);
    }
}

// Whether the installed file is the one the patch was made for.
bool IsBase(const std::string& Path, const TPatchHeader& Header) {
    try {
        rtl::TFileStream f(Path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        if (static_cast<uint64_t>(f.Size()) != Header.BaseSize) return false;
        uint64_t size = 0;
        return rtl::StreamSha256(f, &size) == Header.BaseDigest && size == Header.BaseSize;
    } catch (const rtl::Exception&) {
        return false; // missing, or unreadable: not what the patch needs either way
    }
}

} // namespace

void ApplyPatches(const std::string& InstallDir, const std::string& UpdateDir,
                  const std::vector<TPlannedFile>& Plan) {
    // Every base is looked at before any result is made: one file edited or
    // from another release means that this update cannot be installed here.
    std::vector<std::string> wrong;
    std::vector<std::pair<const TPlannedFile*, TPatchHeader>> patched;
    for (const auto& f : Plan) {
        if (!f.Patched) continue;
        const TPatchHeader header = ConcerningFile(
            f.Section, [&] { return HeaderOf(UpdateDir + PatchEntryName(f.Source), f.Section); });
        if (!IsBase(InstallDir + f.Dest, header)) wrong.push_back(f.Dest);
        patched.emplace_back(&f, header);
    }
    // Patches for one file must all make the same file: which one would be
    // installed is not for the order of Files.ini to decide.
    std::map<std::string, const std::pair<const TPlannedFile*, TPatchHeader>*> byDest;
    for (const auto& p : patched) {
        const auto [it, first] = byDest.emplace(rtl::PathKey(p.first->Dest), &p);
        const TPatchHeader& other = it->second->second;
        if (!first && (other.ResultSize != p.second.ResultSize ||
                       other.ResultDigest != p.second.ResultDigest))
            throw TStepFailed("Sekcje " + it->second->first->Section + " i " + p.first->Section +
                                  " pliku Files.ini odtwarzają z łatek różne pliki " +
                                  p.first->Dest + ". Zainstalowane pliki nie zostały zmienione.",
                              0, p.first->Section);
    }
    if (!wrong.empty())
        throw TStepFailed(
            "Aktualizacja niesie tylko zmiany plików, a " +
                std::string(wrong.size() > 1 ? "te zainstalowane pliki nie są tymi, do których"
                                             : "ten zainstalowany plik nie jest tym, do którego") +
                " ją przygotowano (zmienione, uszkodzone lub z innego wydania): " +
                JoinNames(wrong) +
                ". Ta instalacja wymaga pełnej aktualizacji. Zainstalowane pliki nie zostały "
                "zmienione.",
            0, wrong.front());
    // The results are written beside the update before anything moves: a
    // disk they do not fit on is found now, not when it is full.
    uint64_t need = 0;
    for (const auto& p : patched)
        need = p.second.ResultSize > UINT64_MAX - need ? UINT64_MAX : need + p.second.ResultSize;
    if (!patched.empty()) {
        const uint64_t free = rtl::DiskFreeBytes(UpdateDir);
        if (need > free)
            throw TStepFailed("Za mało miejsca na dysku: pliki odtwarzane z łatek potrzebują " +
                                  GroupedNumber(need) + " bajtów, wolnych jest " +
                                  GroupedNumber(free) +
                                  " bajtów. Zainstalowane pliki nie zostały zmienione.",
                              0, kDataName);
    }
    for (const auto& made : patched)
        ConcerningFile(made.first->Section, [&] {
            const TPlannedFile* f = made.first;
            const std::string result = UpdateDir + f->Source;
            try {
                rtl::TFileStream patch(UpdateDir + PatchEntryName(f->Source),
                                       rtl::fmOpenRead | rtl::fmShareDenyWrite);
                patch.SetPosition(kPatchHeaderSize); // the header was read above
                rtl::TFileStream base(InstallDir + f->Dest,
                                      rtl::fmOpenRead | rtl::fmShareDenyWrite);
                rtl::TFileStream out(result, rtl::fmCreate);
                ApplyPatch(made.second, patch, base, out);
            } catch (const rtl::Exception& e) {
                // Nothing half made is left where the plan would take it.
                rtl::RemoveFile(result);
                throw PatchFailed(f->Section, e);
            }
        });
}

TPatchedNames PatchedNames(zlb::TZLBArc2& Archive) {
    TPatchedNames names;
    for (int32_t i = 0, n = Archive.FileCount(); i < n; ++i) {
        zlb::TArchiveEntry e{};
        Archive.GetFileEntry(i, e);
        std::string section;
        if (IsPatchEntryName(zlb::NameToText(e.FileName), section)) names.insert(section);
    }
    return names;
}

void CheckPatchEntries(zlb::TZLBArc2& Archive, const TPatchedNames& Patched,
                       const std::string& FilesIni, std::vector<std::string>& Problems) {
    TPatchedNames whole, used;
    for (int32_t i = 0, n = Archive.FileCount(); i < n; ++i) {
        zlb::TArchiveEntry e{};
        Archive.GetFileEntry(i, e);
        whole.insert(zlb::NameToText(e.FileName));
    }
    for (const auto& move : ReadFilesIni(FilesIni))
        used.insert(NormalizedPath(move.Section));
    for (const auto& section : Patched) {
        if (whole.contains(section))
            Problems.push_back(section + " (aktualizacja niesie ten plik w całości i jego łatkę)");
        else if (!used.contains(section))
            Problems.push_back(PatchEntryName(section) +
                               " (łatki nie wskazuje żadna sekcja pliku Files.ini)");
    }
}

void RemovePatches(const std::string& UpdateDir, const TPatchedNames& Patched) {
    for (const auto& section : Patched)
        rtl::RemoveFile(UpdateDir + PatchEntryName(section));
}

void RemoveAllPatches(const std::string& UpdateDir) {
    std::string section;
    for (const auto& f : rtl::ListFolder(UpdateDir))
        if (!f.isDirectory && IsPatchEntryName(f.name, section))
            rtl::RemoveFile(UpdateDir + f.name);
}

} // namespace upd
