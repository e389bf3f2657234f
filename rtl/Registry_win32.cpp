// The win32 backend of TRegistry: the system registry through the W functions.
#include "rtl/Registry.h"

#include "rtl/Exception.h"
#include "rtl/Utf16_win32.h"

#include <vector>
#include <windows.h>

namespace rtl {

namespace {

// Carries TRegistry's calls to the system registry, with names and data converted between UTF-8
// and UTF-16. OpenKey and OpenKeyReadOnly store a handle in FCurrentKey, the value methods work on
// it, and CloseKey, which the destructor also calls, releases it. KeyExists and DeleteKey start
// from the root key instead and leave the open key as it is. FView32 has to be added to each
// access mask, since the view is chosen per open.
HKEY RootHandle(TRootKey root) {
    switch (root) {
    case TRootKey::ClassesRoot:
        return HKEY_CLASSES_ROOT;
    case TRootKey::LocalMachine:
        return HKEY_LOCAL_MACHINE;
    case TRootKey::Users:
        return HKEY_USERS;
    case TRootKey::CurrentUser:
        break;
    }
    return HKEY_CURRENT_USER;
}

// Strips backslashes at both ends but keeps those inside: "\Software\App\" becomes "Software\App".
// A key of backslashes alone gives the empty path, which stands for the root key.
std::string KeyPath(const std::string& key) {
    size_t b = key.find_first_not_of('\\');
    if (b == std::string::npos) return {};
    size_t e = key.find_last_not_of('\\');
    return key.substr(b, e - b + 1);
}

// The header holds the handle as an integer, so that it needs no windows.h.
HKEY Handle(std::uintptr_t h) {
    return reinterpret_cast<HKEY>(h);
}

} // namespace

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
    // Releases the previous handle before FCurrentKey is overwritten; if the open then fails, no
    // key is open.
    CloseKey();
    HKEY h = nullptr;
    const std::string path = KeyPath(Key);
    const std::wstring wpath = Utf8ToWide(path);
    // Full access is refused where the account may only read; OpenKeyReadOnly serves those keys.
    const REGSAM access = KEY_ALL_ACCESS | (FView32 ? KEY_WOW64_32KEY : 0);
    // The create call opens a key that already exists and otherwise makes it along with missing
    // levels above it.
    LONG rc = CanCreate ? RegCreateKeyExW(RootHandle(FRootKey), wpath.c_str(), 0, nullptr, 0,
                                          access, nullptr, &h, nullptr)
                        : RegOpenKeyExW(RootHandle(FRootKey), wpath.c_str(), 0, access, &h);
    if (rc != ERROR_SUCCESS) return false;
    FCurrentKey = reinterpret_cast<std::uintptr_t>(h);
    FCurrentPath = path;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
    CloseKey();
    HKEY h = nullptr;
    const std::string path = KeyPath(Key);
    if (RegOpenKeyExW(RootHandle(FRootKey), Utf8ToWide(path).c_str(), 0,
                      KEY_READ | (FView32 ? KEY_WOW64_32KEY : 0), &h) != ERROR_SUCCESS)
        return false;
    FCurrentKey = reinterpret_cast<std::uintptr_t>(h);
    FCurrentPath = path;
    return true;
}

void TRegistry::CloseKey() {
    if (FCurrentKey) RegCloseKey(Handle(FCurrentKey));
    // Zeroing the handle makes a second CloseKey harmless, such as the destructor's after an
    // explicit one.
    FCurrentKey = 0;
    FCurrentPath.clear();
}

bool TRegistry::KeyExists(const std::string& Key) {
    HKEY h = nullptr;
    // Tests by opening for reading, so a key this account may not read also counts as absent.
    if (RegOpenKeyExW(RootHandle(FRootKey), Utf8ToWide(KeyPath(Key)).c_str(), 0,
                      KEY_READ | (FView32 ? KEY_WOW64_32KEY : 0), &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

bool TRegistry::DeleteKey(const std::string& Key) {
    const std::wstring path = Utf8ToWide(KeyPath(Key));
    // RegDeleteTreeW takes no view flag, so the 32-bit view needs a handle opened in that view.
    if (!FView32) // given a subkey, this removes the key itself as well
        return RegDeleteTreeW(RootHandle(FRootKey), path.c_str()) == ERROR_SUCCESS;
    // In the 32-bit view: what is below the key, then the key.
    HKEY h = nullptr;
    if (RegOpenKeyExW(RootHandle(FRootKey), path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                      &h) != ERROR_SUCCESS)
        return false;
    // With no subkey named, this clears the values and subkeys of h but leaves the key itself.
    const bool emptied = RegDeleteTreeW(h, nullptr) == ERROR_SUCCESS;
    RegCloseKey(h);
    // RegDeleteKeyExW refuses a key that still has subkeys, hence the emptying first.
    return emptied &&
           RegDeleteKeyExW(RootHandle(FRootKey), path.c_str(), KEY_WOW64_32KEY, 0) == ERROR_SUCCESS;
}

bool TRegistry::ValueExists(const std::string& Name) {
    return FCurrentKey && RegQueryValueExW(Handle(FCurrentKey), Utf8ToWide(Name).c_str(), nullptr,
                                           nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string TRegistry::ReadString(const std::string& Name) {
    if (!FCurrentKey) return {};
    const std::wstring name = Utf8ToWide(Name);
    DWORD type = 0, size = 0;
    // The first call fetches only type and size. A value of zero bytes returns empty here, before
    // its type is looked at.
    if (RegQueryValueExW(Handle(FCurrentKey), name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0)
        return {};
    // REG_EXPAND_SZ text comes back as stored, with names such as %PATH% not expanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw Exception(Format("Invalid data type for '%s'", Name));
    // The size is in bytes and need not include a terminating NUL.
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
    // size still holds the first call's byte count, so a value that grew in between fails here and
    // reads as empty.
    if (RegQueryValueExW(Handle(FCurrentKey), name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return {};
    return WideToUtf8(buf.data()); // up to the terminating NUL
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
    const std::wstring value = Utf8ToWide(Value);
    // The byte count includes the terminating NUL: "ab" is written as (2 + 1) * 2 = 6 bytes.
    if (!FCurrentKey ||
        RegSetValueExW(Handle(FCurrentKey), Utf8ToWide(Name).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        throw Exception(Format("Failed to set data for '%s'", Name));
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
    // The DWORD keeps the bits of a negative number: -1 is stored as 0xFFFFFFFF.
    DWORD v = static_cast<DWORD>(Value);
    if (!FCurrentKey ||
        RegSetValueExW(Handle(FCurrentKey), Utf8ToWide(Name).c_str(), 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&v), sizeof v) != ERROR_SUCCESS)
        throw Exception(Format("Failed to set data for '%s'", Name));
}

} // namespace rtl
