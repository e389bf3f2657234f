#pragma once
// Single-byte texts that arrive from files (the names in an archive) are in
// the system's ANSI code page; they become UTF-8 once, where they enter.
#include <string>
#include <string_view>

namespace rtl {

// The code page such texts are read in: the one set below, else the
// system's ANSI code page (Windows-1250 on POSIX hosts, which have none).
unsigned AnsiCodePage();
// Reads such texts in CodePage from now on (0: the default again). False,
// with nothing changed, when the system cannot convert from that code page.
bool SetAnsiCodePage(unsigned CodePage);

// Text in AnsiCodePage() as UTF-8. A byte that the code page leaves
// undefined becomes U+FFFD; ASCII comes back unchanged.
std::string AnsiToUtf8(std::string_view Text);
// The same for text in the code page CodePage (one the system can convert
// from), whichever is set above.
std::string CodePageToUtf8(unsigned CodePage, std::string_view Text);

} // namespace rtl
