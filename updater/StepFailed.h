#pragma once
// A failed step of the updater, in the user's words: what failed and why,
// with the system's error code for the run log.
#include "rtl/Exception.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace upd {

// Why a file operation failed, in Polish, from the system's error code.
std::string FailureReason(unsigned long Code);

// A step of the run failed; the message says what and why.
class TStepFailed : public rtl::Exception {
public:
    explicit TStepFailed(const std::string& Message, unsigned long SystemCode = 0,
                         std::string Concerns = {})
        : rtl::Exception(Message), Code(SystemCode), File(std::move(Concerns)) {}
    unsigned long Code; // the system's error code, 0 when there is none
    // The file the step concerns, as the run log names it (below the install
    // or update folder); empty until a step names it.
    std::string File;
};

// Runs Step, which concerns File: a failure that names no file yet leaves
// as a TStepFailed naming File, with its message and system code as they
// were. Steps nest: the innermost that names a file wins.
template <class TStep>
auto ConcerningFile(const std::string& File, TStep&& Step) -> decltype(Step()) {
    try {
        return Step();
    } catch (TStepFailed& e) {
        if (e.File.empty()) e.File = File;
        throw;
    } catch (const rtl::Exception& e) {
        throw TStepFailed(e.Message(), 0, File);
    } catch (const std::exception& e) {
        throw TStepFailed(e.what(), 0, File);
    }
}
// "What (reason)", the reason from the system's error code.
TStepFailed StepFailed(const std::string& What, unsigned long Code);
// A byte count with its thousands apart, as the user reads it: "1 048 576".
std::string GroupedNumber(uint64_t N);
// Names for a message: "a, b, c".
std::string JoinNames(const std::vector<std::string>& Names);

} // namespace upd
