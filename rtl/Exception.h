#pragma once
// The one failure type of the system: every error carries exactly one message.
#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// An error's text as the user is shown it: the message, with "." appended
// when the message is not empty and its last character's code is above
// that of ".".
std::string ShownText(const std::exception& e);

// printf-style formatting for messages with one %s or %d placeholder.
std::string Format(const char* fmt, const std::string& arg);
std::string Format(const char* fmt, long long arg);

} // namespace rtl
