#pragma once
// The running program and its rights: elevated or not, who may change a
// folder, starting the program again with an administrator's rights, and
// where its DLLs may come from. Each system decision can be replaced by a
// hook, so that tests take every branch on any machine.
#include <functional>
#include <string>
#include <vector>

namespace rtl {

// Whether this process runs with an administrator's full rights (an elevated
// token, or a system without that distinction that treats it so).
bool IsElevated();
// Whether this process may create and delete files in Folder; tried with a
// probe file that is removed again.
bool MayChangeFolder(const std::string& Folder);

enum class TElevation {
    Ended,    // the elevated copy ran; ExitCode is its exit code
    Declined, // the user did not consent
    Failed    // it could not be started; Error is the system's code
};
struct TElevatedRun {
    TElevation Result;
    unsigned long ExitCode;
    unsigned long Error;
    unsigned long ProcessId = 0; // of the copy that ran (Ended)
};
// Starts Program with Parameters through the system's consent prompt and
// waits for it to end.
TElevatedRun RunElevated(const std::string& Program, const std::string& Parameters);

// The full name of the running program's file.
std::string ProgramFileName();
// The command-line arguments after the program's name.
std::vector<std::string> ProgramArguments();
// Arg as a command line carries it: quoted where it holds a blank, a tab or
// a quote (or is empty), so that the system's CommandLineToArgvW gives it
// back unchanged.
std::string QuoteArgument(const std::string& Arg);
// The value of one of this process's environment variables; empty when it
// is not set.
std::string EnvironmentVariable(const std::string& Name);

// This process's id, as the system's tools show it.
unsigned long ProcessId();
// The user's own folder for programs' data that stays on this machine
// (Windows: %LOCALAPPDATA%), without a trailing separator; empty when the
// system does not tell.
std::string LocalAppDataFolder();

// The name of the account this process runs as.
std::string UserName();
// The local date and time, ISO 8601 with milliseconds and the offset from
// UTC, e.g. 2026-12-16T12:03:01.234+01:00.
std::string LocalTimestamp();

// Lets DLLs come only from the system's own folder, never from the
// program's folder or the current one.
void RestrictDllSearch();

struct TProcessHooks {
    std::function<bool()> IsElevated = {};
    std::function<bool(const std::string& Folder)> MayChangeFolder = {};
    std::function<TElevatedRun(const std::string& Program, const std::string& Parameters)>
        RunElevated = {};
    std::function<std::string()> LocalAppDataFolder = {};
};
// Routes the calls to the hooks that are set (an empty member keeps the
// system's service); returns the hooks that were set before.
TProcessHooks SetProcessHooks(TProcessHooks Hooks);

// The system's services themselves (one backend per platform).
bool SystemIsElevated();
TElevatedRun SystemRunElevated(const std::string& Program, const std::string& Parameters);
std::string SystemLocalAppDataFolder();

} // namespace rtl
