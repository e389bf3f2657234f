#pragma once
// Installing an update as one transaction. Before the first change the whole
// plan is checked; then every installed file that is replaced is renamed into
// a backup folder (never deleted) and the new file moved into its place. Each
// change is first appended to a journal and forced to disk, so that a run
// that fails, or is cut short by a crash or a power loss, can be undone
// exactly: at once, or at the next start.
//
// The journal is a text file, one record a line, fields separated by tabs
// ('%', tab, CR and LF inside a field are written as %25, %09, %0D, %0A):
//
//   QVJ1                     first line
//   D <folder> -             a folder below the install folder is created
//   B <backup> <dest>        install\dest is renamed to backup\<backup>
//   M <section> <dest>       update\section is moved to install\dest
//   V <record> 1|0           the version record (below the install folder) is
//                            about to be written; 1: a copy of it was kept
//   C                        the run is complete: finish it, never undo it
//
// A record is written before what it announces, so what a record names may or
// may not have happened; undoing each record is therefore idempotent, and
// undoing one that never happened changes nothing. A line without its final
// LF was cut by the crash and announces nothing that happened.
//
// A run announces all its D, B and M records at once (Announce), with one
// append and one flush, after every new file's bytes are on the disk: the
// journal then names steps that have not happened yet, which the undo passes
// over, as it passes over those of a run cut short.
#include "rtl/FileHolders.h"
#include "rtl/NameCase.h"
#include "updateformat/UpdateNames.h"
#include "updater/StepFailed.h"

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace upd {

// Deletes the update's own files, Update.dat first; failures are not looked at.
void RemoveUpdateFiles(const std::string& UpdateDir);

// A file that Files.ini sends below the install folder.
struct TPlannedFile {
    std::string Section; // as Files.ini names it, for the log
    std::string Source;  // below the update folder
    std::string Dest;    // below the install folder
    // Whether install\Dest may be a file the update replaces; false only
    // where the plan found nothing there.
    bool Replaces = true;
    // Made from a patch against the installed file, before the moves.
    bool Patched = false;
};
// The files of an update that its patches make (their sections' names).
using TPatchedNames = std::set<std::string, rtl::TNameLess>;
// Reads the update folder's Files.ini and checks every file it names without
// changing anything: the names stay inside their folders and name no device,
// the source is an unpacked file (not one of the update's own) or one that
// a patch makes (Patched), the destination is not a folder and lies outside
// the updater's folders. Each problem is added to Problems as "section
// (reason)".
std::vector<TPlannedFile> PlanFiles(const std::string& InstallDir, const std::string& UpdateDir,
                                    std::vector<std::string>& Problems,
                                    const TPatchedNames& Patched = {});

// Routes every rename the transaction makes through Hook, for tests: it
// returns 0 to let the rename go on, or the error code to fail it with.
using TMoveHook = std::function<unsigned long(const std::string& From, const std::string& To)>;
void SetMoveHook(TMoveHook Hook);
// Routes every flush the run checks (an extracted file before its move is
// recorded, the version record), and every look whether an installed file is
// held by another program, through a hook as well, for tests: 0 lets the
// call go on, an error code fails it.
using TPathHook = std::function<unsigned long(const std::string& Path)>;
void SetFlushHook(TPathHook Hook);
void SetProbeHook(TPathHook Hook);

// An installed file that the update would replace and another program
// holds, with the programs the system names (none where it cannot tell).
struct TBusyFile {
    std::string Dest; // below the install folder
    std::vector<rtl::TFileHolder> Holders;
    unsigned long Code = 0; // what the system said
};
// Opens each existing destination of the plan as its replacement will
// (writing and deletion, full sharing), retrying a brief hold, and returns
// those that another program still holds: a running program's image, a file
// opened without sharing. Changes nothing.
std::vector<TBusyFile> FilesInUse(const std::string& InstallDir,
                                  const std::vector<TPlannedFile>& Plan);
// The error for files in use: each file with its programs, and that nothing
// was changed and the button may be pressed again.
std::string InUseMessage(const std::vector<TBusyFile>& Busy);

struct TJournalRecord {
    char Kind; // 'D', 'B', 'M', 'V' or 'C'
    std::string A, B;
};

class TUpdateTransaction {
public:
    // The three folders end with a backslash (or are empty, for the install
    // folder); BackupDir is on the install folder's drive.
    TUpdateTransaction(std::string InstallDir, std::string UpdateDir, std::string BackupDir);

    // Starts the journal. Raises TStepFailed when it cannot be written.
    void Begin();
    // After Begin, before the plan's first step: forces every new file of
    // the plan to the disk, then records every folder the plan makes, every
    // backup and every move, in the order of the plan's steps, with one
    // journal append and one flush. Raises TStepFailed like the steps.
    void Announce(const std::vector<TPlannedFile>& Plan);
    // The steps of each planned file, in the plan's order, each as Announce
    // recorded it (a step it did not record raises std::logic_error):
    // creates the folders on the way to Dest that were missing,
    void MakeFolders(const std::string& Dest);
    // renames the installed install\Dest into the backup folder,
    void BackUp(const std::string& Dest);
    // and moves update\Section to install\Dest (which does not exist now)
    // and gives it the permissions of its new folder.
    void MoveIn(const std::string& Section, const std::string& Dest);
    // Keeps a copy of install\Record before it is written.
    void BackUpRecord(const std::string& Record);
    // Marks the run complete once install\Record is on the disk.
    void Commit(const std::string& Record);
    // Deletes the backups and the journal of a complete run.
    void Finish();
    // Undoes every recorded step, newest first. Returns what could not be
    // put back ("name (reason)"); when nothing, the journal is gone too.
    std::vector<std::string> Rollback();

    enum class TRecovery {
        None,       // no journal
        RolledBack, // the interrupted run was undone
        Finished,   // the interrupted run had recorded the version: finished
        Failed,     // not everything could be put back
        Untrusted,  // elevated, and others may change the journal: left as it is
        Linked      // a folder or record leads through a link: left as it is
    };
    // Finishes or undoes the run whose journal is in BackupDir; a finished
    // run also has the update files deleted. Problems gets what could not be
    // put back (Failed), or what leads through a link (Linked).
    static TRecovery Recover(const std::string& InstallDir, const std::string& UpdateDir,
                             const std::string& BackupDir, std::vector<std::string>& Problems);

    static std::string JournalName(const std::string& BackupDir);
    // The records of a journal, up to the first line that is cut or damaged.
    static std::vector<TJournalRecord> ReadJournal(const std::string& FileName);

private:
    void Record(const TJournalRecord& R);
    void RemoveBackups();
    std::string NewBackupName();

    std::string installDir, updateDir, backupDir;
    std::vector<TJournalRecord> records;
    int lastBackup = 0;
    // Names the backup folder still held after Begin (what could not be
    // deleted): new backups take other names, without a look at each.
    std::set<std::string> takenBackups;
    // What Announce recorded and the steps have not taken yet.
    std::set<std::string, rtl::TNameLess> announcedFolders; // to be made
    // dest -> the backup names announced for it, in the order of the steps
    std::map<std::string, std::deque<std::string>, rtl::TNameLess> announcedBackups;
    std::map<std::pair<std::string, std::string>, int> announcedMoves;
};

} // namespace upd
