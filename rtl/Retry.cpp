// The retry of a brief refusal: pauses that double up to a second, within a fixed budget.
#include "rtl/Retry.h"

#include "rtl/Shell.h"

#include <algorithm>
#include <utility>

namespace rtl {

namespace {
TRetryPauseHook& PauseHook() {
    static TRetryPauseHook hook;
    return hook;
}
} // namespace

unsigned long RetryTransient(const std::function<unsigned long()>& Op) {
    unsigned waited = 0, pause = 50;
    for (;;) {
        const unsigned long code = Op();
        if (code == 0 || !IsTransientFileError(code) || waited >= kRetryBudgetMs) return code;
        const unsigned now = std::min(pause, kRetryBudgetMs - waited);
        if (PauseHook())
            PauseHook()(now);
        else
            Sleep(now);
        waited += now;
        pause = std::min(pause * 2, 1000u);
    }
}

TRetryPauseHook SetRetryPauseHook(TRetryPauseHook Hook) {
    return std::exchange(PauseHook(), std::move(Hook));
}

} // namespace rtl
