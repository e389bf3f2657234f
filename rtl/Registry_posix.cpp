// The posix backend of TRegistry, for the native tests: a store inside the process, with keys and
// names compared without regard to case.
#include "rtl/Registry.h"

#include "rtl/Exception.h"

#include <map>

namespace rtl {

namespace {

// Keeps the registry as one map for the whole process, from full key path to that key's values, so
// all TRegistry objects see each other's writes. An open key is just its path in FCurrentPath with
// FCurrentKey set to 1, and the value methods look it up there. FullPath and Lower bring paths and
// names to one spelling before they touch the map.
enum class ValueType { String, Integer };

// An integer is held as decimal text; type is what makes ReadString refuse it.
struct Value {
    ValueType type;
    std::string data;
};

// Folds ASCII letters only; other bytes, such as those of UTF-8 sequences, stay as they are.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Keys by lower-case full path ("<root>\a\b"); names compare without case,
// as in the Windows registry.
std::map<std::string, std::map<std::string, Value>>& Store() {
    static std::map<std::string, std::map<std::string, Value>> store;
    return store;
}

// Starts with the root's enum number and skips empty parts, so CurrentUser with "\Software\\App\"
// gives "1\software\app", and an empty key gives "1".
std::string FullPath(TRootKey root, const std::string& key) {
    std::string path = std::to_string(static_cast<int>(root));
    size_t i = 0;
    while (i < key.size()) {
        size_t j = key.find('\\', i);
        if (j == std::string::npos) j = key.size();
        if (j > i) {
            path += '\\';
            path += Lower(key.substr(i, j - i));
        }
        i = j + 1;
    }
    return path;
}

} // namespace

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
    // Closed first, so a failed open leaves no key open rather than the previous one.
    CloseKey();
    std::string path = FullPath(FRootKey, Key);
    if (!Store().count(path)) {
        if (!CanCreate) return false;
        // Every level above exists as a key too.
        for (size_t p = path.find('\\'); p != std::string::npos; p = path.find('\\', p + 1))
            Store()[path.substr(0, p)];
        // For "1\a\b" the loop has made "1" and "1\a", and this makes the key itself. Indexing
        // leaves an entry that exists unchanged.
        Store()[path];
    }
    FCurrentPath = path;
    FCurrentKey = 1;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
    return OpenKey(Key, false); // the store has no rights and one view
}

void TRegistry::CloseKey() {
    FCurrentKey = 0;
    FCurrentPath.clear();
}

bool TRegistry::KeyExists(const std::string& Key) {
    return Store().count(FullPath(FRootKey, Key)) != 0;
}

bool TRegistry::DeleteKey(const std::string& Key) {
    std::string path = FullPath(FRootKey, Key);
    // A path without a backslash is a root key, which is not deleted.
    if (!Store().count(path) || path.find('\\') == std::string::npos) return false;
    // An open key inside the deleted tree must be closed, or the next indexing by FCurrentPath
    // would bring it back.
    if (FCurrentKey && (FCurrentPath == path || FCurrentPath.rfind(path + "\\", 0) == 0))
        CloseKey();
    for (auto it = Store().begin(); it != Store().end();) {
        // The added backslash keeps siblings apart: deleting "1\a" takes "1\a\b" but not "1\ab".
        if (it->first == path || it->first.rfind(path + "\\", 0) == 0)
            it = Store().erase(it);
        else
            ++it;
    }
    return true;
}

bool TRegistry::ValueExists(const std::string& Name) {
    // FCurrentKey is tested first because indexing with the empty path would add an entry to the
    // store.
    return FCurrentKey && Store()[FCurrentPath].count(Lower(Name)) != 0;
}

std::string TRegistry::ReadString(const std::string& Name) {
    if (!FCurrentKey) return {};
    auto& values = Store()[FCurrentPath];
    auto it = values.find(Lower(Name));
    if (it == values.end()) return {};
    if (it->second.type != ValueType::String)
        throw Exception(Format("Invalid data type for '%s'", Name));
    return it->second.data;
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
    if (!FCurrentKey) throw Exception(Format("Failed to set data for '%s'", Name));
    // Replaces an earlier value of the same name together with its type.
    Store()[FCurrentPath][Lower(Name)] = {ValueType::String, Value};
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
    if (!FCurrentKey) throw Exception(Format("Failed to set data for '%s'", Name));
    Store()[FCurrentPath][Lower(Name)] = {ValueType::Integer, std::to_string(Value)};
}

} // namespace rtl
