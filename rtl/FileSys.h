#pragma once
// File-system services with the Windows semantics the programs rely on.
// Paths are UTF-8 and use backslashes; the POSIX backend maps them to
// slashes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rtl {

bool FileExists(const std::string& path);      // a file, not a folder
bool DirectoryExists(const std::string& path); // a folder, not a file
// What stands at path, from one look: where a caller needs both answers,
// half the looks of FileExists and DirectoryExists.
enum class TPathKind { None, File, Folder };
TPathKind PathKind(const std::string& path);
// True when path itself is a symbolic link (POSIX) or a reparse point
// (Windows: symbolic links, junctions, mount points); it is not followed.
bool IsLink(const std::string& path);
bool RemoveFile(const std::string& path);
bool RemoveFolder(const std::string& path); // an empty folder
// Moves a file; never replaces an existing target and creates no folders.
// The move is on the disk when it returns, and never a copy: a move that
// would cross volumes fails.
bool RenameFile(const std::string& from, const std::string& to);
// Creates a folder with every missing parent; true when it exists afterwards.
// On failure the system's error is the first one met on the way.
bool ForceDirectories(const std::string& path);
// The system's temporary folder (ends with a separator).
std::string SystemTempFolder();
// Creates a new, empty file "<prefix><unique>.tmp" in folder and returns its
// full name; raises when the system cannot make one.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);

struct TFoundFile {
    std::string name;
    bool isDirectory;
};
// The entries of a folder (including "." and ".." where the system lists
// them), hidden and system ones too, in the order the file system gives them.
// A folder that does not exist yields nothing.
std::vector<TFoundFile> ListFolder(const std::string& folder);

// Free bytes the caller may use on the volume that holds path (an existing
// file or folder); raises when the system cannot tell.
uint64_t DiskFreeBytes(const std::string& path);
// Appends bytes to a file, creating it when missing, and returns only once
// they are on the disk (not just in the system's cache).
bool AppendFileDurably(const std::string& path, const std::string& bytes);
// Appends bytes to a file in one write, creating it when missing. Other
// processes may append to it at the same time: each write lands whole at
// the end, never inside another's. A link at path is not followed.
bool AppendFileShared(const std::string& path, const std::string& bytes);
// Forces what was written to a file onto the disk.
bool FlushFile(const std::string& path);

// A file kept open for appending while a run lasts: one open instead of one
// per line. Each Append is one write that lands whole at the end, whoever
// else appends (the same promise as AppendFileShared); readers, other
// appenders, a rename and a delete of the name are not kept out. A link at
// the name is not followed.
class TAppendHandle {
public:
    TAppendHandle() = default;
    ~TAppendHandle();
    TAppendHandle(const TAppendHandle&) = delete;
    TAppendHandle& operator=(const TAppendHandle&) = delete;
    // Opens path, creating it when missing; false, with the system's error.
    bool Open(const std::string& path);
    bool IsOpen() const { return handle_ != -1; }
    void Close();
    bool Append(const std::string& bytes);
    // Forces what was appended onto the disk.
    bool Flush();

private:
    intptr_t handle_ = -1;
};

// How many file-system calls the backend made, by kind, since the program
// started: tests hold a run to a fixed number per file with them.
struct TFileSysCalls {
    uint64_t lookups = 0; // existence, kind and attribute looks
    uint64_t opens = 0;   // files opened or created
    uint64_t renames = 0;
    uint64_t flushes = 0; // forced to the disk
};
TFileSysCalls& FileSysCalls();
// Rewrites the end of an existing file: holds it against other writers for
// the moment (readers go on; a writer that opens it meanwhile is refused
// with a sharing violation), reads it whole and hands the bytes to Edit,
// which returns whether anything changes and then From, where the file is
// cut, and Tail, what is written from there on. A link at path is not
// followed. False, with the system's error, when the file cannot be opened,
// read or written.
using TFileEndEdit = std::function<bool(const std::string& Bytes, size_t& From, std::string& Tail)>;
bool RewriteFileEnd(const std::string& path, const TFileEndEdit& Edit);
// Reads a whole file; false, with the system's error, when it cannot.
bool ReadFileBytes(const std::string& path, std::string& bytes);
// Clears the read-only, hidden and system attributes (POSIX: gives the owner
// write permission), so that the file can be written or deleted.
bool MakeWritable(const std::string& path);
// Opens an existing file for writing and deletion with full sharing, and
// closes it again: 0 when that works, else the system's error code. A
// running program's image, or a file another program holds without sharing,
// is refused. A read-only file is opened for deletion only.
unsigned long ProbeReplace(const std::string& path);

// The system's error code for the last failed call of this thread.
unsigned long LastSystemError();
// What kind of failure an error code stands for.
enum class TFileFault { InUse, AccessDenied, DiskFull, NotFound, Exists, Other };
TFileFault FileFaultOf(unsigned long code);

// The message the system has for an error code.
std::string SystemErrorText(unsigned long code);
// The path as the host system wants it.
std::string NativePath(const std::string& path);
// The full path that path names from the current folder (Windows: as
// GetFullPathNameW makes it, "." and ".." resolved); a full path, a drive's
// path or a network path stays as it is. Empty when the system cannot tell.
std::string FullPathName(const std::string& path);

} // namespace rtl
