// The posix backend of shell starts and pauses, for the native tests: a file run as a detached
// program.
#include "rtl/Shell.h"

#include "rtl/FileSys.h"

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rtl {

// Runs the file as a program, detached from this process: the intermediate
// child exits at once so no zombie is left behind.
bool SystemShellOpen(void*, const std::string& File) {
    const std::string path = NativePath(File);
    if (::access(path.c_str(), X_OK) != 0) return false;
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// No desktop shell to hand the start to.
bool SystemShellOpenAsDesktopUser(const std::string&) {
    return false;
}

void SystemSleep(unsigned Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

} // namespace rtl
