#pragma once
// The version number of an update: "this" in ControlFile.ini, recorded in
// System\Config\Version.ini by the run.
#include <string>

namespace upd {

// A version number of ControlFile.ini or Version.ini: the same file serves
// every user, so it is read with a point or a comma. False when it is neither.
bool ParseVersionNumber(const std::string& Text, double& Value);

// The form mkupdate writes: decimal digits with at most one point ("4",
// "4.1"), which ParseVersionNumber reads alike on every machine.
bool IsVersionNumber(const std::string& Text);

} // namespace upd
