#pragma once
// A failed step of the updater, in the user's words: what failed and why,
// with the system's error code for the run log.
#include "rtl/Exception.h"

#include <string>
#include <vector>

namespace upd {

// Why a file operation failed, in Polish, from the system's error code.
std::string FailureReason(unsigned long Code);

// A step of the run failed; the message says what and why.
class TStepFailed : public rtl::Exception {
public:
    explicit TStepFailed(const std::string& Message, unsigned long SystemCode = 0)
        : rtl::Exception(Message), Code(SystemCode) {}
    unsigned long Code; // the system's error code, 0 when there is none
};
// "What (reason)", the reason from the system's error code.
TStepFailed StepFailed(const std::string& What, unsigned long Code);
// Names for a message: "a, b, c".
std::string JoinNames(const std::vector<std::string>& Names);

} // namespace upd
