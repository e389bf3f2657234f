#pragma once
// Where things are below Quorvel's install folder, as the updater, its
// tests and mkupdate's documents name them: every path here is relative to
// the install folder and uses backslashes.

namespace upd {

inline constexpr const char* kSystemDir = "System\\";
// The waiting update (its own files: UpdateNames.h) and what a run keeps
// to undo itself.
inline constexpr const char* kUpdateDir = "System\\UpdateFiles\\";
inline constexpr const char* kBackupDir = "System\\UpdateBackup\\";
inline constexpr const char* kJournalName = "System\\UpdateBackup\\Journal.txt";
// The installed version's record (its version section: UpdateFiles.h).
inline constexpr const char* kVersionRecordName = "System\\Config\\Version.ini";
// One update at a time; the run's record, and the older one it moved aside.
inline constexpr const char* kLockName = "System\\Updater.lock";
inline constexpr const char* kRunLogName = "System\\Updater.log";
inline constexpr const char* kOldRunLogName = "System\\Updater.log.1";
// What an elevated copy hands to the first copy that waits for it: its
// process id and exit code, one record a run, and the older file.
inline constexpr const char* kHandedOutcomeName = "System\\Updater.outcome";
inline constexpr const char* kOldHandedOutcomeName = "System\\Updater.outcome.1";
// The updater's own files below System\, which no update may replace.
inline constexpr const char* kUpdaterFiles[] = {kLockName, kRunLogName, kOldRunLogName,
                                                kHandedOutcomeName, kOldHandedOutcomeName};
// Where a Files.ini section without MoveTo would send its file: inside the
// update's own folders, so the plan refuses it.
inline constexpr const char* kNoMoveTo = "System\\UpdateError";
// The program an installed update starts.
inline constexpr const char* kProgramName = "Quorvel.exe";

} // namespace upd
