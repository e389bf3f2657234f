#pragma once
// mkupdate's paths and names are UTF-8 strings throughout; std::filesystem
// sees them in the system's own form only through these.
#include <filesystem>
#include <string>

namespace mkupdate {

inline std::filesystem::path Native(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8(const std::u8string& s) {
    return std::string(s.begin(), s.end());
}

inline std::string Utf8(const std::filesystem::path& p) {
    return Utf8(p.u8string());
}

} // namespace mkupdate
