// The update run's steps in order, from the lock and the recovery to the outcome and Quorvel's
// start, reported to whichever driver shows them.
#include "updater/UpdateRun.h"

#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"
#include "rtl/NumFormat.h"
#include "rtl/Process.h"
#include "rtl/Retry.h"
#include "rtl/Shell.h"
#include "updateformat/InstallLayout.h"
#include "updateformat/UpdateFiles.h"
#include "updateformat/UpdateNames.h"
#include "updater/InstallDir.h"
#include "updater/SignedUpdate.h"
#include "updater/UpdatePatches.h"

#include <exception>

namespace upd {

namespace {

const char* const Restored = "Przywrócono poprzednią wersję.";

} // namespace

bool UpdateWaiting(const std::string& UpdateDir) {
    return rtl::FileExists(UpdateDir + kDataName) && rtl::FileExists(UpdateDir + kControlName);
}

bool WorkWaiting(const std::string& InstallDir) {
    return UpdateWaiting(InstallDir + kUpdateDir) ||
           rtl::FileExists(TUpdateTransaction::JournalName(InstallDir + kBackupDir));
}

std::string QuorvelNotStarted(const std::string& Exe, unsigned long Code) {
    if (!rtl::FileExists(Exe)) return "Nie uruchomiono programu Quorvel: brak pliku " + Exe + ".";
    return "Nie udało się uruchomić programu Quorvel (" + Exe + "): " + FailureReason(Code) + ".";
}

void TRunSink::Wait(unsigned Milliseconds) {
    for (unsigned left = Milliseconds; left > 0;) {
        HandleMessages();
        const unsigned slice = left < 50 ? left : 50;
        rtl::Sleep(slice);
        left -= slice;
    }
}

TUpdateRun::TUpdateRun(TRunSink& Sink, zlb::TZLBArc2& Archive, TRunOptions Options)
    : sink(Sink), zlb(Archive), options(Options) {
    // Every retried step waits as its driver waits: the window answering
    // meanwhile.
    rtl::SetRetryPauseHook([this](unsigned ms) { sink.Wait(ms); });
}

TUpdateRun::~TUpdateRun() {
    rtl::SetRetryPauseHook({});
    runLog.Outcome(outcome);
}

void TUpdateRun::Log(const std::string& Line) {
    sink.Line(Line);
    runLog.Line(Line);
}

void TUpdateRun::LogFailure(const std::exception& E) {
    const auto* step = dynamic_cast<const TStepFailed*>(&E);
    // Failed before the install folder was known: the administrator's log
    // still says why.
    if (!runLog.IsOpen()) runLog.Open(installDir);
    runLog.Failure(step ? step->File : std::string(), rtl::ShownText(E), step ? step->Code : 0);
}

bool TUpdateRun::HoldInstallation() {
    return ConcerningFile(kLockName, [&] { return TakeLock(); });
}

bool TUpdateRun::TakeLock() {
    const unsigned wait = options.Silent ? SilentLockWaitMs() : kWindowLockWaitMs;
    bool waited = false;
    const auto r = installLock.Take(
        installDir, wait, [this](unsigned ms) { sink.Wait(ms); },
        [&] {
            waited = true;
            runLog.Line("Trwa inna aktualizacja programu Quorvel; czekanie na jej zakończenie "
                        "(najwyżej " +
                        (wait >= 60000 ? std::to_string(wait / 60000) + " minut"
                                       : std::to_string(wait / 1000) + " s") +
                        ")...");
        });
    if (r == TInstallLock::TResult::Taken) {
        if (waited) runLog.Line("Inna aktualizacja zakończyła się.");
        return true;
    }
    if (r == TInstallLock::TResult::Failed) {
        outcome = TOutcome::RefusedEarly;
        throw StepFailed("Nie udało się zablokować instalacji na czas aktualizacji (" + installDir +
                             kLockName + ")",
                         installLock.Error);
    }
    outcome = TOutcome::Busy;
    return false;
}

void TUpdateRun::NoInstallFolder(const std::string& Why) {
    outcome = TOutcome::NoInstallation;
    // Without an install folder the administrator's log, or else the user's
    // own, is the only place that can say why.
    runLog.OpenWithoutInstallation();
    runLog.Failure(kInstallDirValue,
                   Why + " (odczytano 32-bitowy widok rejestru). Nie wiadomo, gdzie jest "
                         "zainstalowany program Quorvel; niczego nie zmieniono.",
                   0);
}

TUpdateRun::TStart TUpdateRun::Start(const std::vector<std::string>& FirstLines) {
    try {
        return ConcerningFile(kInstallDirValue, [&] { return FindWork(FirstLines); });
    } catch (const std::exception& e) {
        LogFailure(e);
        throw;
    }
}

TUpdateRun::TStart TUpdateRun::FindWork(const std::vector<std::string>& FirstLines) {
    if (options.Silent) {
        // A run without a window never takes the folder it was started
        // in for the installation.
        try {
            installDir = GetInstallDir();
        } catch (const std::exception& e) {
            NoInstallFolder(e.what());
            return TStart::NoInstallation;
        }
        if (installDir.empty()) {
            NoInstallFolder("W rejestrze nie ma wartości " + std::string(kInstallDirValue));
            return TStart::NoInstallation;
        }
    } else {
        installDir = GetInstallDir();
    }
    systemDir = installDir + kSystemDir;
    updateDir = installDir + kUpdateDir;
    runLog.Open(installDir);
    for (const auto& line : FirstLines)
        runLog.Line(line);
    // Only what another copy may be working on needs the lock.
    if (WorkWaiting(installDir)) {
        bool held = false;
        try {
            held = HoldInstallation();
        } catch (...) {
            stopped = true; // an install would meet the same refusal
            throw;
        }
        if (!held) {
            runLog.Line(kAnotherRun);
            return TStart::Busy;
        }
        bool waiting = false;
        try {
            RecoverInterruptedRun();
            waiting = UpdateWaiting(updateDir);
        } catch (...) {
            installLock.Release();
            throw;
        }
        // A window waiting for its button holds nothing; a run without
        // one goes on at once and keeps it.
        if (!waiting || !options.Silent) installLock.Release();
        if (waiting) return TStart::Waiting;
    }
    outcome = TOutcome::NothingToDo;
    runLog.Line("Brak plików aktulizacyjnych!");
    return TStart::NothingToDo;
}

void TUpdateRun::RecoverInterruptedRun() {
    ConcerningFile(kJournalName, [&] { Recover(); });
}

void TUpdateRun::Recover() {
    std::vector<std::string> problems;
    std::string why;
    switch (TUpdateTransaction::Recover(installDir, updateDir, BackupDir(), problems)) {
    case TUpdateTransaction::TRecovery::None:
        return;
    case TUpdateTransaction::TRecovery::RolledBack:
        // The undo put the new files back beside the update; a signed update
        // is extracted again from what the vendor signed, and nothing else
        // may lie there.
        if (!ReadUpdateKeys().empty()) TSignedUpdate::RemoveLeftovers(updateDir);
        Log("Przerwana aktualizacja została wycofana. " + std::string(Restored));
        return;
    case TUpdateTransaction::TRecovery::Finished:
        RemoveAllPatches(updateDir);
        Log("Dokończono przerwaną aktualizację.");
        return;
    case TUpdateTransaction::TRecovery::Failed:
        why = "Nie udało się wycofać przerwanej aktualizacji: " + JoinNames(problems) +
              ". Zamknij programy, które używają tych plików, i uruchom aktualizację ponownie.";
        break;
    case TUpdateTransaction::TRecovery::Untrusted:
        why = "Dziennik przerwanej aktualizacji w folderze " + BackupDir() +
              " mogą zmieniać także inni użytkownicy niż administratorzy. Ze względów "
              "bezpieczeństwa niczego nie zmieniono.";
        break;
    case TUpdateTransaction::TRecovery::Linked:
        why = "Przerwana aktualizacja prowadzi przez dowiązanie lub punkt połączenia: " +
              JoinNames(problems) + ". Ze względów bezpieczeństwa niczego nie zmieniono.";
        break;
    }
    // Nothing may be installed over an installation left half-restored or
    // not looked at.
    stopped = true;
    outcome = TOutcome::Left;
    throw rtl::Exception(why);
}

TUpdateRun::TResult TUpdateRun::Install() {
    mayRetry = false;
    struct Unlock {
        TInstallLock& lock;
        ~Unlock() { lock.Release(); }
    } unlock{installLock};
    try {
        if (!HoldInstallation()) throw TStepFailed(kAnotherRun, 0, kLockName);
        // Another copy may have run meanwhile, or been cut short.
        RecoverInterruptedRun();
        if (!UpdateWaiting(updateDir)) {
            Log(kUpdateGone);
            outcome = TOutcome::NothingToDo;
            return TResult::Gone;
        }
        InstallUpdate();
    } catch (const std::exception& e) {
        LogFailure(e);
        throw;
    }
    return TResult::Installed;
}

void TUpdateRun::InstallUpdate() {
    sink.Installing();
    Log("Wypakowywanie danych...");
    // With a vendor key configured, only what the vendor signed is extracted;
    // the checked files stay locked until the run ends.
    TSignedUpdate vendorSigned(updateDir);
    try {
        ConcerningFile(kSignatureName, [&] { vendorSigned.Verify(installDir, ReadUpdateKeys()); });
    } catch (...) {
        outcome = TOutcome::Refused;
        throw;
    }
    ConcerningFile(kDataName, [&] { ExtractUpdate(); });
    sink.HandleMessages();
    sink.Pause(150);
    Log("Analiza plików...");

    // Everything is checked before the first change.
    TPatchedNames patched;
    const auto plan = ConcerningFile(kFilesName, [&] {
        patched = PatchedNames(zlb);
        std::vector<std::string> problems;
        auto plan = PlanFiles(installDir, updateDir, problems, patched);
        CheckPatchEntries(zlb, patched, updateDir + kFilesName, problems);
        if (!problems.empty())
            throw rtl::Exception("Nie udało się przenieść plików: " + JoinNames(problems) +
                                 ". Zainstalowane pliki nie zostały zmienione.");
        return plan;
    });
    // The files carried as changes are made next to the others; every
    // installed file they start from is checked first.
    ApplyPatches(installDir, updateDir, plan);
    if (!patched.empty())
        runLog.Line("Odtworzono z łatek plików: " + std::to_string(patched.size()) + ".");
    // A running Quorvel is found here, before anything changes; once the
    // user has closed it, the update may be tried again.
    const auto busy = FilesInUse(installDir, plan);
    if (!busy.empty()) {
        mayRetry = true;
        throw TStepFailed(InUseMessage(busy), busy.front().Code, busy.front().Dest);
    }

    TUpdateTransaction run(installDir, updateDir, BackupDir());
    ConcerningFile(kJournalName, [&] { run.Begin(); });
    try {
        // Every new file reaches the disk, and the whole plan the journal,
        // at once: the steps then only rename.
        ConcerningFile(kJournalName, [&] { run.Announce(plan); });
        InstallFiles(run, plan);
        ConcerningFile(kVersionRecordName, [&] { RecordVersion(run); });
    } catch (const TStepFailed& e) {
        LogFailure(e);
        Log("Przywracanie poprzedniej wersji...");
        const auto left = run.Rollback();
        std::string text = e.what();
        if (!text.empty() && text.back() != '.') text += '.';
        outcome = left.empty() ? TOutcome::Undone : TOutcome::Left;
        if (left.empty()) throw TStepFailed(text + " " + Restored, 0, e.File);
        throw TStepFailed(text + " Nie udało się przywrócić plików: " + JoinNames(left) +
                              ". Zostaną przywrócone przy następnym uruchomieniu programu.",
                          0, e.File);
    }
    sink.Pause(100);
    Log("Usuwanie plików tymczasowych...");
    ConcerningFile(kJournalName, [&] {
        vendorSigned.Release();
        RemoveUpdateFiles(updateDir);
        RemovePatches(updateDir, patched);
        run.Finish();
        sink.HandleMessages();
        sink.Pause(100);
        Log("Aktualizowanie zakńczone.");
        sink.Pause(100);
        outcome = TOutcome::Installed;
        StartQuorvel();
        sink.HandleMessages();
    });
}

void TUpdateRun::InstallFiles(TUpdateTransaction& Run, const std::vector<TPlannedFile>& Plan) {
    for (const auto& f : Plan)
        ConcerningFile(f.Dest, [&] {
            Log("Sprawdzanie pliku...");
            try {
                // The installed file goes into the backup folder, never away.
                Run.MakeFolders(f.Dest);
                Run.BackUp(f.Dest);
                sink.HandleMessages();
                Log("Przenoszenie pliku " + f.Section);
                Run.MoveIn(f.Source, f.Dest);
            } catch (...) {
                Log("Nie udało się przenieść pliku " + f.Section);
                throw;
            }
            sink.HandleMessages();
            Log("Zakończono przenoszenie...");
            sink.Pause(100);
        });
}

void TUpdateRun::RecordVersion(TUpdateTransaction& Run) {
    Log("Zapisywanie informacji o aktualnej wersji...");
    const TVersionSection control =
        ReadVersionSection(updateDir + kControlName, {.This = "", .ThisText = "1.0.0.0"});
    // One control file serves every user, so the number is read in either
    // of the two decimal notations.
    double version = 1.0;
    if (!ParseVersionNumber(control.This, version)) version = 1.0;
    // Both keys are written, or neither: a copy is kept until the run is complete.
    Run.BackUpRecord(kVersionRecordName);
    const std::string record = installDir + kVersionRecordName;
    WriteVersionKey(record, kVersionNumberKey, rtl::FloatToStr(version, rtl::DecimalSeparator()));
    sink.HandleMessages();
    WriteVersionKey(record, kVersionTextKey, control.ThisText);
    sink.HandleMessages();
    Run.Commit(kVersionRecordName);
}

void TUpdateRun::StartQuorvel() {
    if (!options.StartProgram) return;
    const std::string exe = installDir + kProgramName;
    // An elevated process that no first copy waits for hands the start to
    // the desktop's shell, so that Quorvel runs as the user who owns the
    // desktop.
    if (rtl::IsElevated() && rtl::ShellOpenAsDesktopUser(exe)) return;
    if (rtl::ShellOpen(sink.Window(), exe)) return;
    // The update is installed all the same; the record says why Quorvel
    // did not appear.
    runLog.Line(QuorvelNotStarted(exe, rtl::LastSystemError()));
}

void TUpdateRun::CheckFreeSpace() {
    uint64_t need = 0;
    for (int32_t i = 0, n = zlb.FileCount(); i < n; ++i) {
        zlb::TArchiveEntry e{};
        zlb.GetFileEntry(i, e);
        if (e.Size > 0) need += static_cast<uint64_t>(e.Size);
    }
    const uint64_t free = rtl::DiskFreeBytes(updateDir);
    if (need > free)
        throw rtl::Exception("Za mało miejsca na dysku: aktualizacja potrzebuje " +
                             GroupedNumber(need) + " bajtów, wolnych jest " + GroupedNumber(free) +
                             " bajtów. Niczego nie wypakowano.");
}

void TUpdateRun::ExtractUpdate() {
    zlb.OpenArchive(updateDir + kDataName);
    CheckFreeSpace();
    // A name whose bytes the code page leaves undefined reads as U+FFFD; two
    // such names would become one file.
    std::vector<std::string> unreadable;
    for (int32_t i = 0, n = zlb.FileCount(); i < n; ++i) {
        zlb::TArchiveEntry e{};
        zlb.GetFileEntry(i, e);
        const std::string text = zlb::NameToText(e.FileName);
        if (text.find("\xEF\xBF\xBD") != std::string::npos)
            unreadable.push_back(text + " (nazwa nieczytelna w stronie kodowej systemu)");
    }
    if (!unreadable.empty())
        throw rtl::Exception("Nie udało się wypakować plików: " + JoinNames(unreadable) +
                             ". Niczego nie wypakowano.");
    // The component reports a failed entry only through its error event and
    // goes on; entries are handled in catalog order, each either extracted or
    // failed, so counting both tells which entry an error belongs to.
    std::vector<std::string> failed;
    int32_t entry = 0;
    auto name = [&](int32_t index) {
        zlb::TArchiveEntry e{};
        zlb.GetFileEntry(index, e);
        return zlb::NameToText(e.FileName);
    };
    zlb.OnFileExtracted = [&](const std::string&) { ++entry; };
    zlb.OnErrorLogged = [&](const std::string& Msg) {
        failed.push_back(name(entry) + " (" + Msg + ")");
        ++entry;
    };
    // A file altered before the archive was sealed must not be installed.
    zlb.SetVerifyFileCRC(true);
    try {
        zlb.ExtractAll(updateDir);
    } catch (...) {
        zlb.OnFileExtracted = nullptr;
        zlb.OnErrorLogged = nullptr;
        RemoveExtracted();
        throw;
    }
    zlb.OnFileExtracted = nullptr;
    zlb.OnErrorLogged = nullptr;
    if (!failed.empty()) {
        RemoveExtracted();
        throw rtl::Exception("Nie udało się wypakować plików: " + JoinNames(failed) + ".");
    }
}

// A failed extraction takes back what it wrote, so that partly written files
// neither hold the disk nor get installed; the update files stay.
void TUpdateRun::RemoveExtracted() {
    for (int32_t i = 0, n = zlb.FileCount(); i < n; ++i) {
        zlb::TArchiveEntry e{};
        zlb.GetFileEntry(i, e);
        const std::string name = zlb::NameToText(e.FileName);
        if (!SafeRelativeName(name) || name.find_first_of("\\/") != std::string::npos)
            continue; // never written
        if (IsUpdateFile(name)) continue;
        rtl::RemoveFile(updateDir + name);
    }
}

} // namespace upd
