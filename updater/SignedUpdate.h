#pragma once
// Installs only what the vendor signed, when the installation trusts a key
// (the form of Update.sig and of the keys: updateformat/UpdateSignature.h).
#include "rtl/FileStream.h"
#include "updateformat/UpdateVersion.h"

#include <memory>
#include <string>
#include <vector>

namespace upd {

// The registry value UpdateKey; empty when it does not exist.
std::string ReadUpdateKeys();

// The check of a waiting update against the vendor's keys. With no key it
// does nothing. Otherwise, before anything is extracted: the update folder
// holds only Update.dat, ControlFile.ini and Update.sig; Update.sig has the
// form above and its signature verifies under one of the keys; both digests
// match the files; the update's version is not lower than the installed one.
// The three files are opened once, denying others writing and deleting,
// hashed through those handles and held until Release, so that what was
// checked is what the run uses.
class TSignedUpdate {
public:
    explicit TSignedUpdate(std::string UpdateDir);
    // A run that fails after the check takes back what it put into the
    // update folder (the folder held only the three files before), so that
    // the update can be tried again.
    ~TSignedUpdate();
    TSignedUpdate(const TSignedUpdate&) = delete;
    TSignedUpdate& operator=(const TSignedUpdate&) = delete;

    // Raises rtl::Exception "Aktualizacja nie ma ważnego podpisu producenta:
    // <reason>. Niczego nie zmieniono." when the update may not be installed.
    void Verify(const std::string& InstallDir, const std::string& KeysValue);
    // The run is complete: the files are let go so that they can be deleted.
    void Release();
    // Deletes from the update folder everything but the update's own three
    // files: what a failed or undone run left there, which a signed update
    // would refuse.
    static void RemoveLeftovers(const std::string& UpdateDir);

private:
    void Refuse(const std::string& Reason);

    std::string updateDir;
    std::vector<std::unique_ptr<rtl::TFileStream>> files;
    int pendingExceptions;
};

} // namespace upd
