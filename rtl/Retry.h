#pragma once
// A bounded retry of the refusals that another program's brief look at a
// file causes: an antivirus scanner or the search indexer opens a file for a
// moment right after it is written, and a rename, delete or open made just
// then is refused although it would succeed a moment later.
#include <functional>

namespace rtl {

// Whether a system error code is such a refusal (Windows: a sharing or lock
// violation, or access denied; POSIX: busy).
bool IsTransientFileError(unsigned long Code);
// A code that IsTransientFileError takes: what the system reports when
// another program holds a file (for seams and tests).
unsigned long SharingViolationCode();

// The longest time RetryTransient waits in all, in milliseconds.
constexpr unsigned kRetryBudgetMs = 5000;

// Calls Op until it returns 0 (done) or a code that is no such refusal, or
// until about kRetryBudgetMs have passed in pauses that grow from 50 ms to
// 1 s; returns Op's last code. The pauses go through the pause hook.
unsigned long RetryTransient(const std::function<unsigned long()>& Op);

// Routes each pause of RetryTransient to Hook (an empty hook: rtl::Sleep),
// so that a program can handle its window's messages meanwhile and a test can
// count the pauses; returns the hook that was set before.
using TRetryPauseHook = std::function<void(unsigned Milliseconds)>;
TRetryPauseHook SetRetryPauseHook(TRetryPauseHook Hook);

} // namespace rtl
