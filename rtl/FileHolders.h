#pragma once
// Which programs hold a file open, where the system can tell (Windows: the
// Restart Manager). Used to name the program that keeps a file from being
// replaced; an empty answer means the system cannot say.
#include <functional>
#include <string>
#include <vector>

namespace rtl {

struct TFileHolder {
    std::string Name; // as the system names the program
    unsigned long Pid;
};

std::vector<TFileHolder> FileHolders(const std::string& Path);

// Routes FileHolders to Hook instead (an empty hook restores the system's
// service), for tests; returns the hook that was set before.
using TFileHoldersHook = std::function<std::vector<TFileHolder>(const std::string& Path)>;
TFileHoldersHook SetFileHoldersHook(TFileHoldersHook Hook);

// The system's service itself (one backend per platform).
std::vector<TFileHolder> SystemFileHolders(const std::string& Path);

} // namespace rtl
