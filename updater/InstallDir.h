#pragma once
// Quorvel's installation as the machine's registry records it, read by the updater.
#include <string>

// The folder Quorvel is installed in, from the machine's registry: empty, or
// ending with a backslash. Reads the 32-bit view, changes nothing.
std::string GetInstallDir();

// A string value of Quorvel's key below HKEY_LOCAL_MACHINE, where only
// administrators can write: read only, in the 32-bit view; empty when the
// key or the value is missing.
std::string ReadQuorvelValue(const std::string& Name);
