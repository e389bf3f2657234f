// The updater's start: its switches and help text, the elevated copy and its wait, the ends before
// any work, and a run without a window.
#include "updater/Startup.h"

#include "rtl/FileSys.h"
#include "rtl/Process.h"
#include "rtl/Shell.h"
#include "rtl/StringList.h"
#include "updateformat/UpdateNames.h"
#include "updater/UpdateRun.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"

#include <cctype>

namespace upd {

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* const kTitle = "Quorvel 4 updater";

} // namespace

std::string HelpText() {
    std::string codes;
    for (const auto& row : kOutcomes)
        if (*row.HelpText)
            codes += (codes.empty() ? "" : ", ") + std::to_string(row.Code) + " " + row.HelpText;
    return "Aktualizacja programu Quorvel 4\n"
           "\n"
           "Updater.exe [/silent [/start]] [/elevate] [/log=\"PLIK\"]\n"
           "\n"
           "/silent\tbez okna i komunikatów; wynik podaje kod wyjścia i plik "
           "System\\Updater.log\n"
           "/start\tz /silent: uruchamia Quorvel po zainstalowaniu aktualizacji\n"
           "/elevate\tzawsze z uprawnieniami administratora\n"
           "/log=\"PLIK\"\tdopisuje dziennik przebiegu także do pliku PLIK\n"
           "/?\tta pomoc\n"
           "\n"
           "Kody wyjścia: " +
           codes + ".";
}

TStartOptions ParseStartOptions(const std::vector<std::string>& Args) {
    TStartOptions o;
    bool log = false;
    auto mistake = [&](const std::string& text) {
        if (o.Mistake.empty()) o.Mistake = text;
    };
    for (const auto& a : Args) {
        const bool isSwitch = a.size() >= 2 && (a[0] == '/' || a[0] == '-');
        const std::string name = isSwitch ? Lower(a.substr(1)) : std::string();
        if (name == "elevate") {
            o.Elevate = true;
        } else if (name == "elevated") {
            o.ElevatedCopy = true;
        } else if (name == "silent") {
            o.Silent = true;
        } else if (name == "start") {
            o.Start = true;
        } else if (name == "?") {
            o.Help = true;
        } else if (name == "log" || name.starts_with("log=")) {
            // The system took the quotes away already; the name keeps its case.
            const std::string value = a.size() > 5 ? a.substr(5) : std::string();
            if (log)
                mistake("Przełącznik /log podano więcej niż raz");
            else if (value.empty())
                mistake("Przełącznik /log wymaga nazwy pliku, na przykład "
                        "/log=\"C:\\Logs\\Quorvel\\Updater.log\"");
            else if (value.find('"') != std::string::npos)
                // /log="C:\Logs\" keeps its last quote: the backslash before it
                // makes it a character.
                mistake("Nazwa pliku dziennika zawiera cudzysłów: " + value +
                        " (ukośnik tuż przed cudzysłowem zamykającym, jak w "
                        "/log=\"C:\\Logs\\\", czyni z niego znak)");
            else if ((o.LogFile = rtl::FullPathName(value)).empty())
                mistake("Nieprawidłowa nazwa pliku dziennika: " + value);
            log = true;
        } else {
            o.Unknown.push_back(a);
            mistake("Nieznany przełącznik: " + a);
        }
    }
    return o;
}

TStartOptions& StartOptions() {
    static TStartOptions options;
    return options;
}

bool UseElevatedCopy(const TStartOptions& Options, const std::string& InstallDir) {
    if (Options.ElevatedCopy || !WorkWaiting(InstallDir)) return false;
    if (Options.Elevate) return true;
    // Elevated already, a second prompt would change nothing.
    if (rtl::IsElevated()) return false;
    return !(rtl::MayChangeFolder(InstallDir.empty() ? "." : InstallDir) &&
             rtl::MayChangeFolder(InstallDir + kSystemDir) &&
             rtl::MayChangeFolder(InstallDir + kUpdateDir));
}

int RunElevatedCopy(const std::string& InstallDir) {
    const auto& options = StartOptions();
    const size_t handed = TRunLog::HandedEnd(InstallDir);
    // The administrator's log goes to the copy as an argument, a full path,
    // quoted as the system splits it again.
    std::string parameters = options.Silent ? "/elevated /silent" : "/elevated";
    if (!options.LogFile.empty()) parameters += " /log=" + rtl::QuoteArgument(options.LogFile);
    const auto run = rtl::RunElevated(rtl::ProgramFileName(), parameters);
    // A copy that ended on its own handed over its outcome, the code it
    // exits with; one killed in the middle did not, whatever code its
    // killer gave it.
    if (run.Result == rtl::TElevation::Ended &&
        TRunLog::HandedOutcome(InstallDir, run.ProcessId, handed) ==
            static_cast<long long>(run.ExitCode)) {
        const std::string exe = InstallDir + kProgramName;
        if (run.ExitCode == exInstalled && (!options.Silent || options.Start) &&
            !rtl::ShellOpen(nullptr, exe)) {
            const unsigned long code = rtl::LastSystemError();
            TRunLog log;
            log.Open(InstallDir);
            log.Line(QuorvelNotStarted(exe, code));
        }
        return static_cast<int>(run.ExitCode);
    }
    std::string text;
    TOutcome outcome = TOutcome::Refused;
    unsigned long code = 0;
    switch (run.Result) {
    case rtl::TElevation::Ended:
        text = "Aktualizacja z uprawnieniami administratora została przerwana (kod wyjścia " +
               std::to_string(run.ExitCode) +
               "). Następne uruchomienie programu aktualizującego dokończy ją lub wycofa.";
        outcome = TOutcome::Interrupted;
        break;
    case rtl::TElevation::Declined:
        text = "Aktualizacja wymaga uprawnień administratora. Niczego nie zmieniono.";
        break;
    case rtl::TElevation::Failed:
        text = "Nie udało się uruchomić aktualizacji z uprawnieniami administratora (" +
               FailureReason(run.Error) + "). Niczego nie zmieniono.";
        code = run.Error;
        break;
    }
    TRunLog log;
    log.Open(InstallDir);
    log.Failure("Updater.exe", text, code);
    log.Outcome(outcome);
    vcl::Application().MessageBox(text, kTitle, vcl::mbOK | vcl::mbIconStop);
    return ExitCodeOf(outcome);
}

int EndBeforeWork(const TStartOptions& Options, const std::string& InstallDir) {
    std::string reason, box, file = "Updater.exe";
    unsigned long code = 0;
    if (!Options.Mistake.empty()) {
        reason = Options.Mistake;
        box = Options.Mistake + "\n\n" + HelpText();
    } else if (Options.Help) {
        vcl::Application().MessageBox(HelpText(), kTitle, vcl::mbOK | vcl::mbIconInformation);
        return exInstalled;
    } else if (!Options.LogFile.empty()) {
        reason = TRunLog::WriteAlsoTo(Options.LogFile, code);
        if (reason.empty()) return -1;
        reason += ". Niczego nie zmieniono.";
        box = reason;
        file = Options.LogFile;
    } else {
        return -1;
    }
    // Without a window the log is all that tells why; an elevated copy's
    // first copy reads the outcome there.
    if (Options.Silent || Options.ElevatedCopy) {
        TRunLog log;
        log.Open(InstallDir);
        log.Failure(file, reason, code);
        log.Outcome(TOutcome::WrongUse);
    }
    vcl::Application().MessageBox(box, kTitle, vcl::mbOK | vcl::mbIconStop);
    return exWrongUse;
}

namespace {

// What a run without a window reports: its lines go to the run log only, it
// makes no pause between steps and has no messages to handle.
class TSilentSink : public TRunSink {
    void Line(const std::string&) override {}
    void Pause(unsigned) override {}
    void HandleMessages() override {}
};

} // namespace

int RunSilently() {
    TSilentSink sink;
    zlb::TZLBArc2 archive(nullptr);
    const auto& options = StartOptions();
    TUpdateRun run(sink, archive,
                   {.Silent = true, .StartProgram = options.Start && !options.ElevatedCopy});
    try {
        // The run log records the window's first lines for a run without one too.
        if (run.Start(rtl::SplitLines(kWelcomeText)) == TUpdateRun::TStart::Waiting) run.Install();
    } catch (const std::exception&) {
        // The run logged it; the exit code tells the caller.
    }
    return run.ExitCode();
}

} // namespace upd
