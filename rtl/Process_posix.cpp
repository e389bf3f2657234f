#include "rtl/Process.h"

#include <cerrno>
#include <climits>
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

void RestrictDllSearch() {}

} // namespace rtl
