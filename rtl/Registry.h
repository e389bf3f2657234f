#pragma once
// The system registry: open a key below a root key, test and read values.
// On POSIX hosts the registry is a store inside the process that tests fill
// through the same object.
#include <cstdint>
#include <string>

namespace rtl {

enum class TRootKey { ClassesRoot, CurrentUser, LocalMachine, Users };

class TRegistry {
public:
    // Root key HKEY_CURRENT_USER, full access.
    TRegistry() = default;
    ~TRegistry() { CloseKey(); }
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    TRootKey RootKey() const { return FRootKey; }
    // Opens keys in the 32-bit view of a 64-bit Windows (where a 32-bit
    // program's HKLM\Software lives), whatever the program's own width.
    void SetView32(bool Value) {
        CloseKey();
        FView32 = Value;
    }
    // Closes the open key.
    void SetRootKey(TRootKey Value) {
        CloseKey();
        FRootKey = Value;
    }

    // Opens Key (a path below the root key; surrounding backslashes do not
    // matter), creating it when CanCreate. False when it cannot be opened.
    bool OpenKey(const std::string& Key, bool CanCreate);
    // Opens Key for reading only, never creating it: what a process without
    // administrator rights may do below HKEY_LOCAL_MACHINE.
    bool OpenKeyReadOnly(const std::string& Key);
    void CloseKey();
    bool KeyExists(const std::string& Key);
    // Deletes Key with everything below it.
    bool DeleteKey(const std::string& Key);

    // Values of the open key; with no key open there are none.
    bool ValueExists(const std::string& Name);
    // A missing value reads as empty; a value that is not a string raises
    // "Invalid data type for '%s'" with Name.
    std::string ReadString(const std::string& Name);
    // Raise "Failed to set data for '%s'" when the value cannot be written.
    void WriteString(const std::string& Name, const std::string& Value);
    void WriteInteger(const std::string& Name, int32_t Value);

private:
    TRootKey FRootKey = TRootKey::CurrentUser;
    bool FView32 = false;
    std::uintptr_t FCurrentKey = 0; // the open key's handle (0: none)
    std::string FCurrentPath;       // the open key's path (POSIX store)
};

} // namespace rtl
