// The check of a signed update: Update.sig against the trusted keys, the signed files held while
// the run uses them, and nothing else in its folder nor older than the installed version.
#include "updater/SignedUpdate.h"

#include "rtl/Crypto.h"
#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/NameCase.h"
#include "rtl/NumFormat.h"
#include "updateformat/InstallLayout.h"
#include "updateformat/UpdateFiles.h"
#include "updateformat/UpdateSignature.h"
#include "updater/InstallDir.h"
#include "updater/Transaction.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace upd {

namespace {

// Far more than the form needs: a larger file is not read at all.
const int64_t kMaxSignatureFile = 1024;

std::string VersionText(double Value) {
    return rtl::FloatToStr(Value, rtl::DecimalSeparator());
}

} // namespace

std::string ReadUpdateKeys() {
    return ReadQuorvelValue("UpdateKey"); // beside Path
}

TSignedUpdate::TSignedUpdate(std::string UpdateDir)
    : updateDir(std::move(UpdateDir)), pendingExceptions(std::uncaught_exceptions()) {}

TSignedUpdate::~TSignedUpdate() {
    if (files.empty() || std::uncaught_exceptions() <= pendingExceptions) return;
    files.clear();
    RemoveLeftovers(updateDir);
}

void TSignedUpdate::RemoveLeftovers(const std::string& UpdateDir) {
    for (const auto& f : rtl::ListFolder(UpdateDir)) {
        if (f.isDirectory || rtl::SameName(f.name, kDataName) ||
            rtl::SameName(f.name, kControlName) || rtl::SameName(f.name, kSignatureName))
            continue;
        rtl::RemoveFile(UpdateDir + f.name);
    }
}

void TSignedUpdate::Refuse(const std::string& Reason) {
    files.clear();
    throw rtl::Exception("Aktualizacja nie ma ważnego podpisu producenta: " + Reason +
                         ". Niczego nie zmieniono.");
}

void TSignedUpdate::Release() {
    files.clear();
}

void TSignedUpdate::Verify(const std::string& InstallDir, const std::string& KeysValue) {
    std::vector<rtl::TBytes> keys;
    if (const std::string why = ParseUpdateKeys(KeysValue, keys); !why.empty()) Refuse(why);
    if (keys.empty()) return;

    // Opened once each, and nobody may write or delete them while they are held.
    auto open = [&](const char* name) -> rtl::TFileStream& {
        if (!rtl::FileExists(updateDir + name)) Refuse(std::string("brak pliku ") + name);
        try {
            files.push_back(std::make_unique<rtl::TFileStream>(
                updateDir + name, rtl::fmOpenRead | rtl::fmShareDenyWrite));
        } catch (const rtl::EFOpenError& e) {
            Refuse(std::string("nie można zablokować pliku ") + name + " (" +
                   FailureReason(e.Code()) + ")");
        }
        return *files.back();
    };
    rtl::TFileStream& sigFile = open(kSignatureName);
    rtl::TFileStream& control = open(kControlName);
    rtl::TFileStream& data = open(kDataName);

    // Only what comes out of the signed archive may steer the run.
    std::string others;
    for (const auto& f : rtl::ListFolder(updateDir)) {
        if (f.name == "." || f.name == "..") continue;
        if (!f.isDirectory &&
            (rtl::SameName(f.name, kDataName) || rtl::SameName(f.name, kControlName) ||
             rtl::SameName(f.name, kSignatureName)))
            continue;
        others += (others.empty() ? "" : ", ") + f.name;
    }
    if (!others.empty()) Refuse("w folderze aktualizacji są inne pliki: " + others);

    const int64_t sigSize = sigFile.Size();
    if (sigSize > kMaxSignatureFile) Refuse("plik Update.sig jest za duży");
    std::string text(static_cast<size_t>(sigSize), '\0');
    sigFile.ReadBuffer(text.data(), sigSize);
    TUpdateSignature sig;
    if (const std::string why = ParseUpdateSignature(text, sig); !why.empty()) Refuse(why);

    const rtl::TSha256Digest signedDigest = rtl::TSha256::Of(sig.SignedLines);
    if (std::none_of(keys.begin(), keys.end(), [&](const rtl::TBytes& key) {
            return rtl::VerifyP256(key, signedDigest, sig.Signature);
        }))
        Refuse("podpis nie pasuje do żadnego klucza producenta");

    auto digestOf = [](rtl::TFileStream& f) {
        f.SetPosition(0);
        return rtl::StreamSha256(f);
    };
    if (digestOf(control) != sig.Control) Refuse("plik ControlFile.ini różni się od podpisanego");
    if (digestOf(data) != sig.Data) Refuse("plik Update.dat różni się od podpisanego");

    // A signed old update placed again would bring back what was fixed since.
    double newVersion = 1.0, installed = 0;
    if (!ParseVersionNumber(ReadVersionSection(updateDir + kControlName).This, newVersion))
        newVersion = 1.0;
    const std::string record = ReadVersionSection(InstallDir + kVersionRecordName).This;
    if (ParseVersionNumber(record, installed) && newVersion < installed)
        Refuse("wersja aktualizacji (" + VersionText(newVersion) +
               ") jest niższa od zainstalowanej (" + VersionText(installed) + ")");
}

} // namespace upd
