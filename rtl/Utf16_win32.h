#pragma once
// Every string inside the programs is UTF-8; Windows takes and gives text as
// UTF-16 through its W functions. The win32 backends convert here, at that
// one boundary. A malformed sequence becomes U+FFFD rather than an error.
#include <string>
#include <string_view>

namespace rtl {

std::wstring Utf8ToWide(std::string_view Text);
std::string WideToUtf8(std::wstring_view Text);
// A path for the file functions: a full path of about MAX_PATH characters or more
// in the \\?\ form, which has no length limit (the form takes the name
// as it is, so it is made full and backslashed first); anything else as it is.
std::wstring WidePath(const std::string& Path);

} // namespace rtl
