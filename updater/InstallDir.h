#pragma once
#include <string>

// The folder Quorvel is installed in, from the machine's registry: empty, or
// ending with a backslash. Reads the 32-bit view, changes nothing.
std::string GetInstallDir();
