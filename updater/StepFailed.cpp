// The failures of steps: the system's error code in the user's words, and names listed.
#include "updater/StepFailed.h"

#include "rtl/FileSys.h"

namespace upd {

// Words the updater's errors: FailureReason turns a system code into a phrase, and StepFailed adds
// it to the message and keeps the raw code. The exception is returned, so the caller must throw
// it.
TStepFailed StepFailed(const std::string& What, unsigned long Code) {
    return TStepFailed(What + " (" + FailureReason(Code) + ")", Code);
}

std::string GroupedNumber(uint64_t N) {
    std::string digits = std::to_string(N), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits left, this one included: 1048576 gets spaces at i = 1 and 4, with 6
        // and 3 left. Testing i first keeps 123456 from starting with a space.
        if (i && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

std::string JoinNames(const std::vector<std::string>& Names) {
    std::string s;
    // The separator depends on the text so far, so empty leading names leave no comma.
    for (const auto& n : Names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

std::string FailureReason(unsigned long Code) {
    switch (rtl::FileFaultOf(Code)) {
    case rtl::TFileFault::InUse:
        return "plik jest używany przez inny program";
    case rtl::TFileFault::AccessDenied:
        return "odmowa dostępu";
    case rtl::TFileFault::DiskFull:
        return "brak miejsca na dysku";
    case rtl::TFileFault::NotFound:
        return "nie znaleziono pliku lub folderu";
    case rtl::TFileFault::Exists:
        return "plik już istnieje";
    // Leaves the switch for the system's own text, so a code without a phrase here still gets a
    // reason.
    case rtl::TFileFault::Other:
        break;
    }
    return rtl::SystemErrorText(Code);
}

} // namespace upd
