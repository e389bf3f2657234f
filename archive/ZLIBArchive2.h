#pragma once
// TZLBArc2: the archive reader as a non-visual component. It opens an archive
// (see ZLIBArchiveGlobals2.h for the layout), verifies it, keeps its catalog
// in memory and extracts entries into files or streams, reporting progress
// through OnProgress. The archive file is open only while an operation runs.
#include "archive/ZLIBArchiveGlobals2.h"
#include "rtl/Component.h"
#include "rtl/FileStream.h"
#include "rtl/Streams.h"
#include "rtl/StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zlb {

// The component's message table: the texts of its failures and progress,
// with "%s" (or "%d") for the name or number they carry.
extern const char* const SArchiveNotFound;
extern const char* const SUnableToOpen;
extern const char* const SWrongVersion;
extern const char* const SCorrupted;
extern const char* const SRegistryError;
extern const char* const SNotOpen;
extern const char* const SIndexOutOfBounds;
extern const char* const SUnknownPosition;
extern const char* const SExtractError;
extern const char* const SNoPassword;
extern const char* const SNoDecryption;
extern const char* const SCRCFailed;
extern const char* const SExtractingRegistry;
extern const char* const SExtractingFile;
extern const char* const SUnsafeName;
extern const char* const SLinkNotFollowed;

// Operation codes that DoProgress dispatches on.
enum TArchiveOperation : uint8_t { opCatalog = 0, opExtract = 1, opIdle = 5 };

// True when an entry may be written below a destination folder: FileName is
// a plain name that Windows writes as it is (rtl::WindowsNameProblem: no
// separator, drive colon, control character or character Windows refuses;
// not "." or ".."; no trailing dot or blank; no device name), and with
// WithPath every folder of its FilePath is such a name too (leading and
// doubled backslashes are separators, collapsed by the folder rule).
bool SafeEntryName(const std::string& FileName, const std::string& FilePath, bool WithPath);

// The most entries a catalog may hold: 256 MiB of in-memory records, which a
// 32-bit process can still hold beside everything else.
constexpr int64_t kMaxCatalogEntries = (int64_t(256) << 20) / int64_t(sizeof(TArchiveEntry));

// The folder ExtractAll writes an entry to: Dest, with FilePath appended
// directly when WithPath, every run of backslashes shrunk to one and one
// trailing backslash removed.
std::string ExtractFolder(const std::string& Dest, const std::string& FilePath, bool WithPath);

// Collects small writes into large ones before they reach Target, so that a
// file written in pieces of 4096 bytes costs a system call per buffer rather
// than per piece. Reads, seeks and size queries write the collected bytes
// out first, so the stream reads back exactly what was written. Flush
// raises "Stream write error" when Target takes fewer bytes; the destructor
// writes what is left and ignores a failure (call Flush to see it).
// It also keeps the CRC-32 of what it passed on while the writes were one
// run from where the stream began: for a target that began empty that is
// the checksum of the whole target, without reading it back.
class TBufferedWriteStream : public rtl::TStream {
public:
    explicit TBufferedWriteStream(rtl::TStream& Target, size_t Capacity = 256 * 1024);
    ~TBufferedWriteStream() override;
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override;
    int64_t Size() override;
    void SetSize(int64_t NewSize) override;
    void Flush();
    // Whether every byte so far went on in order, with no read, seek or
    // size change between; only then is WrittenCRC the target's checksum.
    bool WrittenInOrder() const { return inOrder_; }
    uint32_t WrittenCRC() const { return crc_; }

private:
    rtl::TStream& target_;
    std::vector<uint8_t> buffer_;
    size_t pending_ = 0;
    uint32_t crc_ = 0;
    bool inOrder_ = true;
};

class TZLBArc2 : public rtl::TComponent {
public:
    explicit TZLBArc2(rtl::TComponent* Owner);
    ~TZLBArc2() override;

    // Opens, verifies and reads an archive. False only for an empty name;
    // every other failure raises.
    bool OpenArchive(const std::string& ArchiveFile);
    // Opens the archive that Source has open, sharing its catalog instead of
    // reading it again: one archive extracted on several threads, each with
    // a component of its own. Source must stay open and unchanged meanwhile.
    void ShareArchive(const TZLBArc2& Source);
    // Forgets the open archive; safe when none is open.
    void CloseArchive();
    int32_t FileCount();
    // Copies entry Index (0-based, catalog order) into Entry.
    void GetFileEntry(int32_t Index, TArchiveEntry& Entry);

    // Writes every entry of the open archive into the folder Dest.
    void ExtractAll(const std::string& Dest);
    // The steps ExtractAll takes, for a caller that schedules them itself:
    // on several threads, say, each with a component of its own over a
    // shared catalog (ShareArchive). The messages are the component's own,
    // with names as they are: the caller makes them fit for its log.
    //
    // The first entry (catalog order) whose name may not be written below a
    // folder (SafeEntryName), or -1; nothing is to be written then.
    int32_t FirstUnsafeEntry(bool WithPath);
    // "Unsafe file name in archive: " and the entry's name (with its path
    // when WithPath).
    std::string UnsafeEntryMessage(int32_t Index, bool WithPath);
    // Makes the folder that an entry with FilePath is written to below Dest
    // (ExtractFolder), unless a link on the way there below Dest would carry
    // it elsewhere: then nothing is made and the result is the message "Link
    // not followed: LINK". Raises "Error extracting file to FOLDER" when the
    // folder cannot be made.
    std::string MakeEntryFolder(const std::string& Dest, const std::string& FilePath,
                                bool WithPath);
    // Opens the file Target for an entry: a new one, or the file already
    // there when it is not a link and OnReplaceFile (when assigned) agrees.
    // Null when the entry is not to be written; Message then says why ("Link
    // not followed: TARGET"), or stays empty when OnReplaceFile kept the
    // file. Raises when the file can be neither created nor replaced.
    std::unique_ptr<rtl::TFileStream> CreateEntryFile(const std::string& Target,
                                                      std::string& Message);
    // Writes the whole entry Index into Out itself and returns true, or
    // returns false with nothing written, for the streaming reader to do it.
    using TWholeEntryWriter = std::function<bool(int32_t Index, rtl::TStream& Out)>;
    // Writes entry Index into Out, a stream that began empty, collecting its
    // pieces into large writes, and with VerifyFileCRC compares the CRC-32 of
    // what went in ("NAME failed CRC check"). Whole, when assigned, is asked
    // first. Returns "" or the failure's message; what was written stays.
    std::string WriteEntryFile(int32_t Index, rtl::TStream& Out, rtl::TStream* ArchiveStream,
                               const TWholeEntryWriter& Whole = {});

    // Writes the content of entry Index into OutStream from its position on.
    // ArchiveStream may be null: the archive file is then opened for the call.
    bool ExtractEntry(int32_t Index, rtl::TStream& OutStream, rtl::TStream* ArchiveStream);

    virtual void CreateTempFileName(std::string& TempFileName);
    virtual void CollectFiles(const std::string& Folder, rtl::TStrings& Files);

    // Published properties.
    int32_t MaxMemoryUsage() const { return FMaxMemoryUsage; }
    void SetMaxMemoryUsage(int32_t Value) { FMaxMemoryUsage = Value; }
    TFileCompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TFileCompressionLevel Value) { FCompressionLevel = Value; }
    bool ExtractWithPath() const { return FExtractWithPath; }
    void SetExtractWithPath(bool Value) { FExtractWithPath = Value; }
    bool VerifyArchiveCRC() const { return FVerifyArchiveCRC; }
    void SetVerifyArchiveCRC(bool Value) { FVerifyArchiveCRC = Value; }
    bool VerifyFileCRC() const { return FVerifyFileCRC; }
    void SetVerifyFileCRC(bool Value) { FVerifyFileCRC = Value; }
    bool SavePaths() const { return FSavePaths; }
    void SetSavePaths(bool Value) { FSavePaths = Value; }
    bool RecursePaths() const { return FRecursePaths; }
    void SetRecursePaths(bool Value) { FRecursePaths = Value; }

    // Not published: set by code that handles enciphered entries.
    void SetPassword(const std::string& Value) { FPassword = Value; }
    void SetTempDir(const std::string& Value) { FTempDir = Value; }

    // Read-only views of the state, for tools and diagnostics.
    const std::string& ArchiveFileName() const { return FArchiveFileName; }
    const TArchiveTrailer& Trailer() const { return FTrailer; }
    int64_t ArchiveBase() const { return FArchiveBase; }

    // Events; an empty function is an unassigned event and is skipped.
    TNotifyEvent OnArchiveOpened;
    TFileAddUpdateEvent OnFileAddUpdate; // never raised by the reader
    TReplaceFileEvent OnReplaceFile;
    TFileExtractedEvent OnFileExtracted;
    TStreamEncryptEvent OnEncryptStream; // never raised by the reader
    TStreamDecryptEvent OnDecryptStream;
    TFileExtractedEvent OnStreamExtracted; // never raised by the reader
    TErrorLogEvent OnErrorLogged;
    TProgressEvent OnProgress;

protected:
    // Raises OnProgress as FOperation says (nothing while being destroyed).
    void DoProgress();
    // The absolute file position of an archive-relative offset.
    int64_t ArchivePosition(int64_t ArchiveOffset);
    // The folder for temporary files.
    std::string GetTempDir();

    // Progress state, readable by descendants.
    uint8_t Operation() const { return FOperation; }
    const std::string& ProgressText() const { return FProgressText; }
    int64_t ProgressTotal() const { return FProgressTotal; }
    int64_t ProgressDone() const { return FProgressDone; }

private:
    void ReadTrailer(rtl::TStream& File);
    void ReadCatalog(rtl::TStream& File);
    void InflateCatalog(rtl::TStream& File, int64_t Length,
                        const std::function<void(const uint8_t*, int64_t)>& Take);
    // ExtractEntry without the checksum: the caller verifies.
    void ExtractData(const TArchiveEntry& Entry, rtl::TStream& OutStream,
                     rtl::TStream* ArchiveStream);
    void CopyOrInflate(const TArchiveEntry& Entry, rtl::TStream& Source, rtl::TStream& OutStream);
    void DecryptAndExtract(const TArchiveEntry& Entry, rtl::TStream& ArchiveStream,
                           rtl::TStream& OutStream);
    void ScanFolder(std::string Folder, rtl::TStrings& Files);

    std::string FArchiveFileName;
    TArchiveTrailer FTrailer{};
    // Shared only between components that ShareArchive joined; read-only
    // once the catalog has been read.
    std::shared_ptr<std::vector<std::unique_ptr<TArchiveEntry>>> FCatalog;
    TFileCompressionLevel FCompressionLevel = fcDefault;
    bool FExtractWithPath = false;
    bool FRecursePaths = false;
    bool FSavePaths = false;
    bool FVerifyFileCRC = false;
    uint8_t FOperation = opIdle;
    std::string FProgressText;
    int64_t FProgressTotal = 0;
    int64_t FProgressDone = 0;
    bool FVerifyArchiveCRC = true;
    int32_t FMaxMemoryUsage = 20;
    std::string FTempDir;
    std::string FPassword;
    int64_t FArchiveBase = -1;
    std::vector<uint8_t> FInflateBuffer; // kept between entries: no allocation per entry
};

} // namespace zlb
