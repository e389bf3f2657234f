#include "updater/mainFrm.h"

#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"
#include "rtl/NumFormat.h"
#include "rtl/Shell.h"
#include "rtl/StringList.h"
#include "updater/InstallDir.h"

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

std::string JoinNames(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The folder part of a relative name, without its last separator; empty when
// the name has none.
std::string FolderOf(const std::string& name) {
    size_t p = name.find_last_of("\\/");
    return p == std::string::npos ? std::string() : name.substr(0, p);
}

} // namespace

bool StaysInside(const std::string& Name) {
    if (Name.empty() || Name[0] == '\\' || Name[0] == '/') return false;
    if (Name.find(':') != std::string::npos) return false; // a drive or a stream
    int depth = 0;
    size_t i = 0;
    while (i <= Name.size()) {
        size_t j = Name.find_first_of("\\/", i);
        if (j == std::string::npos) j = Name.size();
        const std::string part = Name.substr(i, j - i);
        // Windows drops trailing dots and blanks, so "..." and ".. " climb too.
        const bool dotsOnly = !part.empty() && part.find_first_not_of(". ") == std::string::npos;
        if (dotsOnly && part != ".") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        i = j + 1;
    }
    return true;
}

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
}

void TmainForm::Log(const std::string& Line) {
    lista->Lines().Add(Line);
}

void TmainForm::FormCreate(rtl::TComponent*) {
    installDir = GetInstallDir();
    systemDir = installDir + "System\\";
    updateDir = systemDir + "UpdateFiles\\";
    if (rtl::FileExists(updateDir + "Update.dat") && rtl::FileExists(updateDir + "ControlFile.ini"))
        return;
    vcl::Application().MessageBox("Brak plików aktulizacyjnych!", "STOP",
                                  vcl::mbOK | vcl::mbIconStop);
    vcl::Application().Terminate();
}

void TmainForm::FormCloseQuery(rtl::TComponent*, bool& CanClose) {
    // Closing in the middle of an update would leave it half done; after a
    // failed run there is nothing left to protect.
    CanClose = runState == TRunState::Failed;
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

    Button1->SetEnabled(false);
    Log("Wypakowywanie danych...");
    ExtractUpdate();
    ProcessMessages();
    rtl::Sleep(150);
    Log("Analiza plików...");
    MoveFiles();

    Log("Zapisywanie informacji o aktualnej wersji...");
    {
        rtl::TIniFile control(updateDir + "ControlFile.ini");
        // One control file serves every user, so the number is read in either
        // of the two decimal notations.
        const std::string text = control.ReadString("version", "this", "");
        double version = 1.0;
        if (!rtl::TryStrToFloat(text, version, '.') && !rtl::TryStrToFloat(text, version, ','))
            version = 1.0;
        WriteVersion(systemDir, version);
        WriteVersionText(systemDir, control.ReadString("version", "ThisText", "1.0.0.0"));
    }
    rtl::Sleep(100);
    Log("Usuwanie plików tymczasowych...");
    rtl::RemoveFile(updateDir + "Update.dat");
    rtl::RemoveFile(updateDir + "ControlFile.ini");
    rtl::RemoveFile(updateDir + "Files.ini");
    ProcessMessages();
    rtl::Sleep(100);
    Log("Aktualizowanie zakńczone.");
    rtl::Sleep(100);
    rtl::ShellOpen(Handle(), installDir + "Quorvel.exe");
    ProcessMessages();
    runState = TRunState::Done;
    vcl::Application().Terminate();
}

void TmainForm::ExtractUpdate() {
    zlb->OpenArchive(updateDir + "Update.dat");
    // The component reports a failed entry only through its error event and
    // goes on; entries are handled in catalog order, each either extracted or
    // failed, so counting both tells which entry an error belongs to.
    std::vector<std::string> failed;
    int32_t entry = 0;
    auto name = [&](int32_t index) {
        zlb::TArchiveEntry e{};
        zlb->GetFileEntry(index, e);
        return zlb::NameToString(e.FileName);
    };
    zlb->OnFileExtracted = [&](const std::string&) { ++entry; };
    zlb->OnErrorLogged = [&](const std::string& Msg) {
        failed.push_back(name(entry) + " (" + Msg + ")");
        ++entry;
    };
    try {
        zlb->ExtractAll(updateDir);
    } catch (...) {
        zlb->OnFileExtracted = nullptr;
        zlb->OnErrorLogged = nullptr;
        throw;
    }
    zlb->OnFileExtracted = nullptr;
    zlb->OnErrorLogged = nullptr;
    if (!failed.empty())
        throw rtl::Exception("Nie udało się wypakować plików: " + JoinNames(failed) + ".");
}

void TmainForm::MoveFiles() {
    std::vector<std::string> notMoved;
    {
        rtl::TIniFile files(updateDir + "Files.ini");
        rtl::TStringList sections;
        files.ReadSections(sections);
        const int count = sections.Count();
        for (int i = 0; i < count; ++i) {
            const std::string& s = sections[i];
            Log("Sprawdzanie pliku...");
            const std::string moveTo = files.ReadString(s, "MoveTo", "System\\UpdateError");
            const std::string source = updateDir + s, dest = installDir + moveTo;
            // Only a file that is really there, and stays inside both
            // folders, may replace an installed one.
            const bool usable = StaysInside(s) && StaysInside(moveTo) && rtl::FileExists(source);
            if (usable && rtl::FileExists(dest)) rtl::RemoveFile(dest);
            ProcessMessages();
            Log("Przenoszenie pliku " + s);
            bool moved = false;
            if (usable) {
                // An update may bring folders the installation does not have yet.
                const std::string folder = FolderOf(moveTo);
                if (!folder.empty()) rtl::ForceDirectories(installDir + folder);
                moved = rtl::RenameFile(source, dest);
            }
            ProcessMessages();
            if (moved) {
                Log("Zakończono przenoszenie...");
            } else {
                Log("Nie udało się przenieść pliku " + s);
                notMoved.push_back(s);
            }
            rtl::Sleep(100);
        }
    }
    // Stop before the version is recorded and the update is deleted, so the
    // next start offers the same update again.
    if (!notMoved.empty())
        throw rtl::Exception("Nie udało się przenieść plików: " + JoinNames(notMoved) + ".");
}
