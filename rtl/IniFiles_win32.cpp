#include "rtl/IniFiles.h"

#include "rtl/Exception.h"

#include <vector>
#include <windows.h>

namespace rtl {

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

TIniFile::~TIniFile() {
    UpdateFile();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) {
    char buf[IniMaxValueLength + 1];
    DWORD n = GetPrivateProfileStringA(Section.c_str(), Ident.c_str(), Default.c_str(), buf,
                                       sizeof buf, FFileName.c_str());
    return std::string(buf, n);
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    if (!WritePrivateProfileStringA(Section.c_str(), Ident.c_str(), Value.c_str(),
                                    FFileName.c_str()))
        throw Exception(Format("Unable to write to %s", FFileName));
}

void TIniFile::ReadSections(TStrings& Strings) {
    // The call reports a cut list by returning the buffer size minus two, so
    // grow the buffer until the whole list fits.
    std::vector<char> buf(16384);
    DWORD n;
    for (;;) {
        n = GetPrivateProfileSectionNamesA(buf.data(), static_cast<DWORD>(buf.size()),
                                           FFileName.c_str());
        if (n + 2 < buf.size()) break;
        if (buf.size() >= (1u << 30)) break;
        buf.resize(buf.size() * 2);
    }
    for (DWORD i = 0; i < n && buf[i];) {
        std::string name(&buf[i]);
        Strings.Add(name);
        i += static_cast<DWORD>(name.size()) + 1;
    }
}

void TIniFile::UpdateFile() {
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, FFileName.c_str());
}

} // namespace rtl
