// The posix backend of the running program, for the native tests: root counts as elevated, and an
// elevated start is left to a test's hook.
#include "rtl/Process.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

namespace rtl {

bool SystemIsElevated() {
    return ::geteuid() == 0;
}

// No consent prompt here: tests route this through a hook.
TElevatedRun SystemRunElevated(const std::string&, const std::string&) {
    return {TElevation::Failed, 0, static_cast<unsigned long>(ENOSYS)};
}

std::string ProgramFileName() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> ProgramArguments() {
    return {}; // the native builds are tools and tests, which read main's own
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::getpid());
}

std::string EnvironmentVariable(const std::string& Name) {
    const char* v = std::getenv(Name.c_str());
    return v ? std::string(v) : std::string();
}

// The XDG place for a user's data.
std::string SystemLocalAppDataFolder() {
    if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v) return v;
    if (const char* v = std::getenv("HOME"); v && *v) return std::string(v) + "/.local/share";
    return {};
}

std::string UserName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_name ? pw->pw_name : std::to_string(::geteuid());
}

std::string LocalTimestamp() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    ::localtime_r(&ts.tv_sec, &t);
    const long offset = t.tm_gmtoff / 60;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000), offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return buf;
}

void RestrictDllSearch() {}

} // namespace rtl
