// The installation's lock taken, with the pauses of a wait counted, and the wait of a silent run.
#include "updater/InstallLock.h"

#include "rtl/Process.h"

#include <algorithm>

namespace upd {

unsigned SilentLockWaitMs() {
    const std::string v = rtl::EnvironmentVariable("QV_TEST_SILENT_WAIT_MS");
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
        return kSilentLockWaitMs;
    return std::min(kSilentLockWaitMs, static_cast<unsigned>(std::stoul(v)));
}

TInstallLock::TResult TInstallLock::Take(const std::string& InstallDir, unsigned WaitMs,
                                         const std::function<void(unsigned)>& Pause,
                                         const std::function<void()>& OnWait) {
    const std::string name = InstallDir + kLockName;
    // The time is counted in the pauses made, so that a test runs the same
    // way on any machine; a real wait is only longer by the tries.
    for (unsigned waited = 0;;) {
        const TResult r = file.TryTake(name, Error);
        if (r != TResult::Busy || waited >= WaitMs) return r;
        if (waited == 0 && OnWait) OnWait();
        const unsigned pause = std::min(250u, WaitMs - waited);
        Pause(pause);
        waited += pause;
    }
}

} // namespace upd
