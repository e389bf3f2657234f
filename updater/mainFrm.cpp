#include "updater/mainFrm.h"

#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"
#include "rtl/NumFormat.h"
#include "rtl/Retry.h"
#include "rtl/Shell.h"
#include "rtl/StringList.h"
#include "updateformat/UpdateNames.h"
#include "updater/InstallDir.h"
#include "updater/SignedUpdate.h"
#include "updater/Startup.h"

#include <exception>

TmainForm* mainForm = nullptr;

const vcl::TFormDesc mainFormLayout{
    .name = "mainForm",
    .caption = "Aktualizacja...",
    .clientWidth = 233,
    .clientHeight = 214,
    .position = vcl::TPosition::ScreenCenter,
    .systemMenu = false,
    .color = vcl::clBtnFace,
    .font = {"Tahoma", -11},
    .onCreate = "FormCreate",
    .onCloseQuery = "FormCloseQuery",
    .controls =
        {
            {.kind = vcl::TControlKind::Button,
             .name = "Button1",
             .left = 152,
             .top = 192,
             .width = 75,
             .height = 17,
             .text = "Aktualizuj!",
             .tabOrder = 0,
             .onClick = "Button1Click"},
            {.kind = vcl::TControlKind::Memo,
             .name = "lista",
             .left = 8,
             .top = 8,
             .width = 217,
             .height = 177,
             .text = "Upewnij się że Quorvel jest wyłączony, a \n"
                     "następnie kliknij aktualizuj!\n"
                     "---------------------------",
             .font = {"Tahoma", -9},
             .color = vcl::clBtnFace,
             .readOnly = true,
             .tabOrder = 1,
             .wordWrap = true,
             .scrollBars = false},
            {.kind = vcl::TControlKind::Component, .name = "zlb"},
        },
};

namespace {

void ProcessMessages() {
    vcl::Application().ProcessMessages();
}

// A step retried while another program holds a file for a moment: the
// window stays answering meanwhile.
void PauseHandlingMessages(unsigned Milliseconds) {
    for (unsigned left = Milliseconds; left > 0;) {
        ProcessMessages();
        const unsigned slice = left < 50 ? left : 50;
        rtl::Sleep(slice);
        left -= slice;
    }
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// A byte count with its thousands apart, as the user reads it.
std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

// Where the version record lies, below the install folder.
const char* const VersionRecord = "System\\Config\\Version.ini";
// The journal of a run and the registry value of the install folder, as
// failure lines name them.
const char* const JournalRecord = "System\\UpdateBackup\\Journal.txt";
const char* const InstallDirValue = "HKEY_LOCAL_MACHINE\\Software\\Quorvel\\Path";

const char* const Restored = "Przywrócono poprzednią wersję.";

const char* const AnotherRun =
    "Trwa już inna aktualizacja programu Quorvel. Spróbuj ponownie, gdy się zakończy.";

} // namespace

void WriteVersion(const std::string& Folder, double Value) {
    rtl::TIniFile ini(Folder + "Config\\Version.ini");
    ini.WriteString("version", "this", rtl::FloatToStr(Value, rtl::DecimalSeparator()));
    ProcessMessages();
}

void WriteVersionText(const std::string& Folder, const std::string& Value) {
    rtl::TIniFile ini(Folder + "Config\\Version.ini");
    ini.WriteString("version", "ThisText", Value);
    ProcessMessages();
}

TmainForm::TmainForm(rtl::TComponent* Owner) : vcl::TForm(Owner, mainFormLayout) {
    Bind("Button1", Button1);
    Bind("lista", lista);
    Bind("zlb", zlb);
    BindHandler("FormCreate", &TmainForm::FormCreate);
    BindHandler("Button1Click", &TmainForm::Button1Click);
    BindHandler("FormCloseQuery", &TmainForm::FormCloseQuery);
    rtl::SetRetryPauseHook(PauseHandlingMessages);
}

int TmainForm::LastExitCode = upd::exFailedUndone;

TmainForm::~TmainForm() {
    runLog.Outcome(outcome);
    LastExitCode = ExitCode();
    if (mainForm == this) mainForm = nullptr;
}

void TmainForm::Log(const std::string& Line) {
    lista->Lines().Add(Line);
    runLog.Line(Line);
}

void TmainForm::LogFailure(const std::exception& E) {
    const auto* step = dynamic_cast<const upd::TStepFailed*>(&E);
    // Failed before the install folder was known: the administrator's log
    // still says why.
    if (!runLog.IsOpen()) runLog.Open(installDir);
    runLog.Failure(concerns, vcl::TApplication::ExceptionText(E), step ? step->Code : 0);
}

void TmainForm::Pause(unsigned Milliseconds) {
    if (!vcl::Application().Silent()) rtl::Sleep(Milliseconds);
}

bool TmainForm::HoldInstallation() {
    const bool silent = vcl::Application().Silent();
    const unsigned wait = silent ? upd::SilentLockWaitMs() : upd::kWindowLockWaitMs;
    concerns = upd::kLockName;
    bool waited = false;
    const auto r = installLock.Take(installDir, wait, PauseHandlingMessages, [&] {
        waited = true;
        runLog.Line("Trwa inna aktualizacja programu Quorvel; czekanie na jej zakończenie "
                    "(najwyżej " +
                    (wait >= 60000 ? std::to_string(wait / 60000) + " minut"
                                   : std::to_string(wait / 1000) + " s") +
                    ")...");
    });
    if (r == upd::TInstallLock::TResult::Taken) {
        if (waited) runLog.Line("Inna aktualizacja zakończyła się.");
        return true;
    }
    if (r == upd::TInstallLock::TResult::Failed) {
        outcome = upd::TOutcome::RefusedEarly;
        throw upd::StepFailed("Nie udało się zablokować instalacji na czas aktualizacji (" +
                                  installDir + upd::kLockName + ")",
                              installLock.Error);
    }
    outcome = upd::TOutcome::Busy;
    return false;
}

void TmainForm::FormCreate(rtl::TComponent*) {
    try {
        concerns = InstallDirValue;
        installDir = GetInstallDir();
        systemDir = installDir + "System\\";
        updateDir = systemDir + "UpdateFiles\\";
        runLog.Open(installDir);
        for (const auto& line : lista->Lines().Items())
            runLog.Line(line);
        // Only what another copy may be working on needs the lock.
        if (upd::WorkWaiting(installDir)) {
            bool held = false;
            try {
                held = HoldInstallation();
            } catch (...) {
                // The button would meet the same refusal.
                Button1->SetEnabled(false);
                runState = TRunState::Failed;
                throw;
            }
            if (!held) {
                runLog.Line(AnotherRun);
                vcl::Application().MessageBox(AnotherRun, "STOP", vcl::mbOK | vcl::mbIconStop);
                vcl::Application().Terminate();
                return;
            }
            bool waiting = false;
            try {
                RecoverInterruptedRun();
                waiting = upd::UpdateWaiting(updateDir);
            } catch (...) {
                installLock.Release();
                throw;
            }
            // A window waiting for its button holds nothing; a run without
            // one goes on at once and keeps it.
            if (!waiting || !vcl::Application().Silent()) installLock.Release();
            if (waiting) return;
        }
    } catch (const std::exception& e) {
        LogFailure(e);
        throw;
    }
    outcome = upd::TOutcome::NothingToDo;
    runLog.Line("Brak plików aktulizacyjnych!");
    vcl::Application().MessageBox("Brak plików aktulizacyjnych!", "STOP",
                                  vcl::mbOK | vcl::mbIconStop);
    vcl::Application().Terminate();
}

void TmainForm::FormCloseQuery(rtl::TComponent*, bool& CanClose) {
    // Closing in the middle of an update would leave it half done; after a
    // failed run there is nothing left to protect.
    CanClose = runState == TRunState::Failed;
}

void TmainForm::RecoverInterruptedRun() {
    concerns = JournalRecord;
    std::vector<std::string> problems;
    std::string why;
    switch (upd::TUpdateTransaction::Recover(installDir, updateDir, BackupDir(), problems)) {
    case upd::TUpdateTransaction::TRecovery::None:
        return;
    case upd::TUpdateTransaction::TRecovery::RolledBack:
        // The undo put the new files back beside the update; a signed update
        // is extracted again from what the vendor signed, and nothing else
        // may lie there.
        if (!upd::ReadUpdateKeys().empty()) upd::TSignedUpdate::RemoveLeftovers(updateDir);
        Log("Przerwana aktualizacja została wycofana. " + std::string(Restored));
        return;
    case upd::TUpdateTransaction::TRecovery::Finished:
        Log("Dokończono przerwaną aktualizację.");
        return;
    case upd::TUpdateTransaction::TRecovery::Failed:
        why = "Nie udało się wycofać przerwanej aktualizacji: " + JoinNames(problems) +
              ". Zamknij programy, które używają tych plików, i uruchom aktualizację ponownie.";
        break;
    case upd::TUpdateTransaction::TRecovery::Untrusted:
        why = "Dziennik przerwanej aktualizacji w folderze " + BackupDir() +
              " mogą zmieniać także inni użytkownicy niż administratorzy. Ze względów "
              "bezpieczeństwa niczego nie zmieniono.";
        break;
    case upd::TUpdateTransaction::TRecovery::Linked:
        why = "Przerwana aktualizacja prowadzi przez dowiązanie lub punkt połączenia: " +
              JoinNames(problems) + ". Ze względów bezpieczeństwa niczego nie zmieniono.";
        break;
    }
    // Nothing may be installed over an installation left half-restored or
    // not looked at.
    Button1->SetEnabled(false);
    runState = TRunState::Failed;
    outcome = upd::TOutcome::Left;
    throw rtl::Exception(why);
}

void TmainForm::Button1Click(rtl::TComponent*) {
    // Any error that leaves this handler marks the run as failed.
    struct FailGuard {
        TRunState& state;
        int pending = std::uncaught_exceptions();
        ~FailGuard() {
            if (std::uncaught_exceptions() > pending) state = TRunState::Failed;
        }
    } guard{runState};
    runState = TRunState::Running;
    struct Unlock {
        upd::TInstallLock& lock;
        ~Unlock() { lock.Release(); }
    } unlock{installLock};
    try {
        if (!HoldInstallation()) throw rtl::Exception(AnotherRun);
        // Another copy may have run meanwhile, or been cut short.
        RecoverInterruptedRun();
        if (!upd::UpdateWaiting(updateDir)) {
            const char* const gone = "Aktualizacja nie czeka już na instalację: w międzyczasie "
                                     "zainstalowało ją lub usunęło inne uruchomienie programu. "
                                     "Niczego nie zmieniono.";
            Button1->SetEnabled(false);
            Log(gone);
            outcome = upd::TOutcome::NothingToDo;
            runState = TRunState::Done;
            vcl::Application().MessageBox(gone, "STOP", vcl::mbOK | vcl::mbIconStop);
            vcl::Application().Terminate();
            return;
        }
        Install();
    } catch (const std::exception& e) {
        LogFailure(e);
        throw;
    }
}

void TmainForm::Install() {
    Button1->SetEnabled(false);
    Log("Wypakowywanie danych...");
    // With a vendor key configured, only what the vendor signed is extracted;
    // the checked files stay locked until the run ends.
    concerns = upd::kSignatureName;
    upd::TSignedUpdate vendorSigned(updateDir);
    try {
        vendorSigned.Verify(systemDir, upd::ReadUpdateKeys());
    } catch (...) {
        outcome = upd::TOutcome::Refused;
        throw;
    }
    concerns = upd::kDataName;
    ExtractUpdate();
    ProcessMessages();
    Pause(150);
    Log("Analiza plików...");
    concerns = upd::kFilesName;

    // Everything is checked before the first change.
    std::vector<std::string> problems;
    const auto plan = upd::PlanFiles(installDir, updateDir, problems);
    if (!problems.empty())
        throw rtl::Exception("Nie udało się przenieść plików: " + JoinNames(problems) +
                             ". Zainstalowane pliki nie zostały zmienione.");
    // A running Quorvel is found here, before anything changes; once the
    // user has closed it, the button tries again.
    const auto busy = upd::FilesInUse(installDir, plan);
    if (!busy.empty()) {
        concerns = busy.front().Dest;
        Button1->SetEnabled(true);
        throw upd::TStepFailed(upd::InUseMessage(busy), busy.front().Code);
    }

    upd::TUpdateTransaction run(installDir, updateDir, BackupDir());
    concerns = JournalRecord;
    run.Begin();
    try {
        InstallFiles(run, plan);
        RecordVersion(run);
    } catch (const std::exception& e) {
        LogFailure(e);
        Log("Przywracanie poprzedniej wersji...");
        const auto left = run.Rollback();
        std::string text = e.what();
        if (!text.empty() && text.back() != '.') text += '.';
        outcome = left.empty() ? upd::TOutcome::Undone : upd::TOutcome::Left;
        if (left.empty()) throw rtl::Exception(text + " " + Restored);
        throw rtl::Exception(text + " Nie udało się przywrócić plików: " + JoinNames(left) +
                             ". Zostaną przywrócone przy następnym uruchomieniu programu.");
    }
    Pause(100);
    Log("Usuwanie plików tymczasowych...");
    concerns = JournalRecord;
    vendorSigned.Release();
    upd::RemoveUpdateFiles(updateDir);
    run.Finish();
    ProcessMessages();
    Pause(100);
    Log("Aktualizowanie zakńczone.");
    Pause(100);
    upd::StartQuorvel(Handle(), installDir);
    ProcessMessages();
    runState = TRunState::Done;
    outcome = upd::TOutcome::Installed;
    vcl::Application().Terminate();
}

void TmainForm::InstallFiles(upd::TUpdateTransaction& Run,
                             const std::vector<upd::TPlannedFile>& Plan) {
    for (const auto& f : Plan) {
        concerns = f.Dest;
        Log("Sprawdzanie pliku...");
        try {
            // The installed file goes into the backup folder, never away.
            Run.MakeFolders(f.Dest);
            Run.BackUp(f.Dest);
            ProcessMessages();
            Log("Przenoszenie pliku " + f.Section);
            Run.MoveIn(f.Source, f.Dest);
        } catch (...) {
            Log("Nie udało się przenieść pliku " + f.Section);
            throw;
        }
        ProcessMessages();
        Log("Zakończono przenoszenie...");
        Pause(100);
    }
}

void TmainForm::RecordVersion(upd::TUpdateTransaction& Run) {
    Log("Zapisywanie informacji o aktualnej wersji...");
    concerns = VersionRecord;
    rtl::TIniFile control(updateDir + upd::kControlName);
    // One control file serves every user, so the number is read in either
    // of the two decimal notations.
    const std::string text = control.ReadString("version", "this", "");
    double version = 1.0;
    if (!upd::ParseVersionNumber(text, version)) version = 1.0;
    // Both keys are written, or neither: a copy is kept until the run is complete.
    Run.BackUpRecord(VersionRecord);
    WriteVersion(systemDir, version);
    WriteVersionText(systemDir, control.ReadString("version", "ThisText", "1.0.0.0"));
    Run.Commit(VersionRecord);
}

void TmainForm::CheckFreeSpace() {
    uint64_t need = 0;
    for (int32_t i = 0, n = zlb->FileCount(); i < n; ++i) {
        zlb::TArchiveEntry e{};
        zlb->GetFileEntry(i, e);
        if (e.Size > 0) need += static_cast<uint64_t>(e.Size);
    }
    const uint64_t free = rtl::DiskFreeBytes(updateDir);
    if (need > free)
        throw rtl::Exception("Za mało miejsca na dysku: aktualizacja potrzebuje " + Grouped(need) +
                             " bajtów, wolnych jest " + Grouped(free) +
                             " bajtów. Niczego nie wypakowano.");
}

void TmainForm::ExtractUpdate() {
    zlb->OpenArchive(updateDir + upd::kDataName);
    CheckFreeSpace();
    // A name whose bytes the code page leaves undefined reads as U+FFFD; two
    // such names would become one file.
    std::vector<std::string> unreadable;
    for (int32_t i = 0, n = zlb->FileCount(); i < n; ++i) {
        zlb::TArchiveEntry e{};
        zlb->GetFileEntry(i, e);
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
        zlb->GetFileEntry(index, e);
        return zlb::NameToText(e.FileName);
    };
    zlb->OnFileExtracted = [&](const std::string&) { ++entry; };
    zlb->OnErrorLogged = [&](const std::string& Msg) {
        failed.push_back(name(entry) + " (" + Msg + ")");
        ++entry;
    };
    // A file altered before the archive was sealed must not be installed.
    zlb->SetVerifyFileCRC(true);
    try {
        zlb->ExtractAll(updateDir);
    } catch (...) {
        zlb->OnFileExtracted = nullptr;
        zlb->OnErrorLogged = nullptr;
        RemoveExtracted();
        throw;
    }
    zlb->OnFileExtracted = nullptr;
    zlb->OnErrorLogged = nullptr;
    if (!failed.empty()) {
        RemoveExtracted();
        throw rtl::Exception("Nie udało się wypakować plików: " + JoinNames(failed) + ".");
    }
}

// A failed extraction takes back what it wrote, so that partly written files
// neither hold the disk nor get installed; the update files stay.
void TmainForm::RemoveExtracted() {
    for (int32_t i = 0, n = zlb->FileCount(); i < n; ++i) {
        zlb::TArchiveEntry e{};
        zlb->GetFileEntry(i, e);
        const std::string name = zlb::NameToText(e.FileName);
        if (!upd::SafeRelativeName(name) || name.find_first_of("\\/") != std::string::npos)
            continue; // never written
        if (upd::IsUpdateFile(name)) continue;
        rtl::RemoveFile(updateDir + name);
    }
}
