#pragma once
// One update at a time. Only the process that changes the installation
// holds its lock, and only while it does: the recovery at start, and a run
// from its first step to its outcome. A window waiting for its button holds
// nothing. The lock is System\Updater.lock held open without sharing, which
// the system lets go of when the holder dies, for every user and session and
// also on a network share.
#include "rtl/FileLock.h"
#include "updateformat/InstallLayout.h"

#include <functional>
#include <string>

namespace upd {


// How long a copy waits for another copy's run: with a window (one that is
// just ending), and without one (a deployment beside another).
constexpr unsigned kWindowLockWaitMs = 3000;
constexpr unsigned kSilentLockWaitMs = 10 * 60 * 1000;
// The wait of a run without a window: kSilentLockWaitMs, or less where the
// environment variable QV_TEST_SILENT_WAIT_MS asks for less (milliseconds),
// so that a test sees the end of the wait without a switch users see. It
// can only shorten the wait: its end changes nothing but the exit code.
unsigned SilentLockWaitMs();

class TInstallLock {
public:
    using TResult = rtl::TFileLock::TResult;
    // Takes the lock of the installation in InstallDir, trying again after
    // pauses (through Pause) for up to WaitMs in all. OnWait is called once,
    // when another holder has the lock at the first try. Error gets the
    // system's code when the file cannot be opened at all.
    TResult Take(const std::string& InstallDir, unsigned WaitMs,
                 const std::function<void(unsigned)>& Pause, const std::function<void()>& OnWait);
    bool Held() const { return file.Held(); }
    void Release() { file.Release(); }
    unsigned long Error = 0;

private:
    rtl::TFileLock file;
};

} // namespace upd
