#pragma once
#include <string>

// The folder Quorvel is installed in, from the machine's registry: empty, or
// ending with a backslash. The registry key is created when it is missing.
std::string GetInstallDir();
