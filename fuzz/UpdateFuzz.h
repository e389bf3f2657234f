#pragma once
// The fuzz harnesses of an update's own files: Update.sig (with the trusted
// keys' text) and Files.ini, shared by the libFuzzer targets, their replay
// programs and the unit test that replays kept inputs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace updfuzz {

// Treats the bytes as Update.sig, and as the registry value of trusted keys.
// Returns "" when the readers behaved, else what they did wrong: a form
// taken that is not the one text of what was read, a refusal that changed
// the output or gave no reason.
std::string CheckSignatureFile(const uint8_t* data, size_t size);

// Treats the bytes as the Files.ini of an update waiting below an install
// folder (a temporary one of this process, with files, folders and a file
// where a folder would be) and plans it. Returns "" when the planner
// behaved, else what it did wrong: it changed something, or planned a file
// whose name, source or destination the rules refuse.
std::string CheckFilesIni(const uint8_t* data, size_t size);

// Seed corpora, made by our own writers: Update.sig files signed with a new
// key, and Files.ini as mkupdate writes it (plain and in code page 1250)
// with lists that try the rules.
std::vector<std::pair<std::string, std::string>> SeedSignatureFiles();
std::vector<std::pair<std::string, std::string>> SeedFilesInis();

} // namespace updfuzz
