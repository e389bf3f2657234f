// The win32 backend of the INI files: the private-profile functions through the W API, and how a
// file read whole becomes text.
#include "rtl/IniFiles.h"

#include "rtl/Exception.h"
#include "rtl/FileSys.h"
#include "rtl/IniText.h"
#include "rtl/NameCase.h"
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

namespace initext {

bool FileText(const std::string& FileName, std::string& Text) {
    std::string bytes;
    if (!ReadFileBytes(FileName, bytes)) return false;
    // As the INI functions read a file: UTF-16 after its byte order mark,
    // UTF-8 after its own, anything else in the ANSI code page.
    auto starts = [&](std::string_view mark) { return std::string_view(bytes).starts_with(mark); };
    std::wstring wide;
    if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool big = bytes[0] == '\xFE';
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]),
                       b = static_cast<unsigned char>(bytes[i + 1]);
            wide += static_cast<wchar_t>(big ? (a << 8) | b : (b << 8) | a);
        }
    } else if (starts("\xEF\xBB\xBF")) {
        Text = bytes.substr(3);
        return true;
    } else if (!bytes.empty()) {
        const int size = static_cast<int>(bytes.size());
        const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
        wide.assign(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), n);
    }
    Text = WideToUtf8(wide);
    return true;
}

int CompareNames(std::string_view A, std::string_view B) {
    return rtl::CompareNames(A, B);
}

std::string CutValue(std::string Value) {
    // Counted in UTF-16 units, as the INI functions' buffer counts them.
    const std::wstring wide = Utf8ToWide(Value);
    if (wide.size() <= IniMaxValueLength) return Value;
    return WideToUtf8(std::wstring_view(wide).substr(0, IniMaxValueLength));
}

} // namespace initext

} // namespace rtl
