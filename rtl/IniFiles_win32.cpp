#include "rtl/IniFiles.h"

#include "rtl/Exception.h"
#include "rtl/Utf16_win32.h"

#include <vector>
#include <windows.h>

namespace rtl {

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

TIniFile::~TIniFile() {
    UpdateFile();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) {
    wchar_t buf[IniMaxValueLength + 1];
    DWORD n = GetPrivateProfileStringW(Utf8ToWide(Section).c_str(), Utf8ToWide(Ident).c_str(),
                                       Utf8ToWide(Default).c_str(), buf, IniMaxValueLength + 1,
                                       Utf8ToWide(FFileName).c_str());
    return WideToUtf8(std::wstring_view(buf, n));
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    if (!WritePrivateProfileStringW(Utf8ToWide(Section).c_str(), Utf8ToWide(Ident).c_str(),
                                    Utf8ToWide(Value).c_str(), Utf8ToWide(FFileName).c_str()))
        throw Exception(Format("Unable to write to %s", FFileName));
}

void TIniFile::ReadSections(TStrings& Strings) {
    // The call reports a cut list by returning the buffer size minus two, so
    // grow the buffer until the whole list fits.
    const std::wstring file = Utf8ToWide(FFileName);
    std::vector<wchar_t> buf(16384);
    DWORD n;
    for (;;) {
        n = GetPrivateProfileSectionNamesW(buf.data(), static_cast<DWORD>(buf.size()),
                                           file.c_str());
        if (n + 2 < buf.size()) break;
        if (buf.size() >= (1u << 29)) break;
        buf.resize(buf.size() * 2);
    }
    for (DWORD i = 0; i < n && buf[i];) {
        std::wstring_view name(&buf[i]);
        Strings.Add(WideToUtf8(name));
        i += static_cast<DWORD>(name.size()) + 1;
    }
}

void TIniFile::UpdateFile() {
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, Utf8ToWide(FFileName).c_str());
}

} // namespace rtl
