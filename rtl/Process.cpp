#include "rtl/Process.h"

#include "rtl/FileSys.h"
#include "rtl/Security.h"

#include <utility>
#include <vector>

namespace rtl {

namespace {
TProcessHooks& ProcessHooks() {
    static TProcessHooks hooks;
    return hooks;
}
TSecurityHooks& SecurityHooks() {
    static TSecurityHooks hooks;
    return hooks;
}
} // namespace

bool IsElevated() {
    if (ProcessHooks().IsElevated) return ProcessHooks().IsElevated();
    return SystemIsElevated();
}

bool MayChangeFolder(const std::string& Folder) {
    if (ProcessHooks().MayChangeFolder) return ProcessHooks().MayChangeFolder(Folder);
    // Creating a file and deleting it again is what the run will do; the
    // folder's permissions alone do not tell (a read-only medium, a filter).
    std::string probe;
    try {
        probe = CreateTempFile(Folder, "qvp");
    } catch (const std::exception&) {
        return false;
    }
    return RemoveFile(probe);
}

TElevatedRun RunElevated(const std::string& Program, const std::string& Parameters) {
    if (ProcessHooks().RunElevated) return ProcessHooks().RunElevated(Program, Parameters);
    return SystemRunElevated(Program, Parameters);
}

std::string LocalAppDataFolder() {
    if (ProcessHooks().LocalAppDataFolder) return ProcessHooks().LocalAppDataFolder();
    return SystemLocalAppDataFolder();
}

TProcessHooks SetProcessHooks(TProcessHooks Hooks) {
    return std::exchange(ProcessHooks(), std::move(Hooks));
}

bool InheritFolderSecurity(const std::string& Path) {
    if (SecurityHooks().InheritFolderSecurity) return SecurityHooks().InheritFolderSecurity(Path);
    return SystemInheritFolderSecurity(Path);
}

bool OnlyTrustedMayChange(const std::string& Path) {
    if (SecurityHooks().OnlyTrustedMayChange) return SecurityHooks().OnlyTrustedMayChange(Path);
    return SystemOnlyTrustedMayChange(Path);
}

TSecurityHooks SetSecurityHooks(TSecurityHooks Hooks) {
    return std::exchange(SecurityHooks(), std::move(Hooks));
}

std::vector<std::string> SplitCommandLine(const std::string& Line) {
    std::vector<std::string> args;
    size_t at = 0;
    const size_t n = Line.size();
    auto blank = [&](size_t i) { return i < n && (Line[i] == ' ' || Line[i] == '\t'); };
    // The program's name ends at the next quote when it starts with one,
    // otherwise at the next blank, whatever comes before.
    std::string program;
    if (at < n && Line[at] == '"') {
        for (++at; at < n && Line[at] != '"'; ++at)
            program += Line[at];
        if (at < n) ++at;
    } else {
        for (; at < n && !blank(at); ++at)
            program += Line[at];
    }
    args.push_back(program);
    while (blank(at))
        ++at;
    if (at >= n) return args;
    std::string arg;
    unsigned quotes = 0;    // 1: inside quotes
    size_t backslashes = 0; // just before this character
    while (at < n) {
        const char c = Line[at];
        if (blank(at) && quotes == 0) {
            args.push_back(arg);
            arg.clear();
            while (blank(at))
                ++at;
            backslashes = 0;
            if (at >= n) return args;
            continue;
        }
        if (c == '\\') {
            arg += c;
            ++backslashes;
            ++at;
            continue;
        }
        if (c == '"') {
            if (backslashes % 2 == 0) {
                // Half the backslashes stay; the quote opens or closes.
                arg.resize(arg.size() - backslashes / 2);
                ++quotes;
            } else {
                // Half, less the one that makes the quote a character.
                arg.resize(arg.size() - backslashes / 2 - 1);
                arg += '"';
            }
            ++at;
            backslashes = 0;
            // Quotes in a row: every third one is a character.
            for (; at < n && Line[at] == '"'; ++at) {
                if (++quotes == 3) {
                    arg += '"';
                    quotes = 0;
                }
            }
            if (quotes == 2) quotes = 0;
            continue;
        }
        arg += c;
        backslashes = 0;
        ++at;
    }
    args.push_back(arg);
    return args;
}

std::string QuoteArgument(const std::string& Arg) {
    if (!Arg.empty() && Arg.find_first_of(" \t\"") == std::string::npos) return Arg;
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        for (; i < Arg.size() && Arg[i] == '\\'; ++i)
            ++backslashes;
        if (i == Arg.size()) {
            // Before the closing quote every backslash is doubled.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (Arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out += Arg[i];
    }
    return out + "\"";
}

} // namespace rtl
