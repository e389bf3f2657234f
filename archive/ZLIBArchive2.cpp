// TZLBArc2, the archive reader: opening and checking an archive, its catalog, and extracting
// entries step by step into files or streams.
#include "archive/ZLIBArchive2.h"

#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/InflateStream.h"
#include "rtl/NameCase.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>

namespace zlb {

// The component's message table.
const char* const SArchiveNotFound = "Archive file not found";
const char* const SUnableToOpen = "Unable to open archive %s";
const char* const SWrongVersion =
    "The archive was created with a different version of ZLBArchive (v%d)";
const char* const SCorrupted = "The archive appears to be corrupted";
const char* const SRegistryError = "Error reading registry";
const char* const SNotOpen = "No archive is currently open";
const char* const SIndexOutOfBounds = "Index out of bounds";
const char* const SUnknownPosition = "Unknown file position marker";
const char* const SExtractError = "Error extracting file to %s";
const char* const SNoPassword = "No password given for encrypted file";
const char* const SNoDecryption = "No decryption algorithm found";
const char* const SCRCFailed = "%s failed CRC check";
const char* const SExtractingRegistry = "Extracting registry";
const char* const SExtractingFile = "Extracting %s";
const char* const SUnsafeName = "Unsafe file name in archive: %s";
const char* const SLinkNotFollowed = "Link not followed: %s";

namespace {

// Used only here: the folder layer's own message for a folder name it
// cannot make anything of.
const char* const SCannotCreateDir = "Unable to create directory";

constexpr int64_t kPiece = 4096;

// Deflate cannot expand its input by more than about 1032:1, so a catalog
// that claims more records than its stored bytes can yield is damaged.
constexpr int64_t kMaxInflateRatio = 1032;
// Slack for the zlib header, the Adler-32 and a tiny stream's block overhead.
constexpr int64_t kInflateSlack = 64;

std::unique_ptr<rtl::TFileStream> OpenArchiveFile(const std::string& name) {
    try {
        return std::make_unique<rtl::TFileStream>(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    } catch (...) {
        // Whatever the reason (missing, locked, out of handles), one message.
        throw rtl::Exception(rtl::Format(SUnableToOpen, name));
    }
}

// Leading and trailing blanks and control characters removed.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// A name fit for a message: control characters would garble a log line.
std::string Printable(const std::string& s) {
    std::string out;
    for (char c : s)
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return out;
}

// Whether one name (a file name, or one folder of a path) can be written on
// Windows as it is. Control characters and the characters Windows refuses
// would fail only when the file is created, after other entries were
// written; a trailing dot or blank is dropped by Windows, so "x." and "x"
// would be one file; a device name opens the device.
bool SafeComponent(const std::string& Name) {
    return rtl::WindowsNameProblem(Name).empty();
}

} // namespace

bool SafeEntryName(const std::string& FileName, const std::string& FilePath, bool WithPath) {
    // The name must stay inside the folder it is written to, and be the file
    // Windows would write.
    if (!SafeComponent(FileName)) return false;
    if (!WithPath) return true;
    // The path is appended to the destination: leading and doubled
    // backslashes collapse into it (the folder rule), so only its folders
    // count, and each must be a plain name that does not climb out. A colon
    // is a drive or a stream name; a slash is refused rather than guessed at.
    size_t start = 0;
    while (start < FilePath.size()) {
        size_t end = FilePath.find('\\', start);
        if (end == std::string::npos) end = FilePath.size();
        if (end > start && !SafeComponent(FilePath.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

std::string ExtractFolder(const std::string& Dest, const std::string& FilePath, bool WithPath) {
    std::string folder = Dest;
    if (WithPath) folder += FilePath;
    for (size_t p; (p = folder.find("\\\\")) != std::string::npos;)
        folder.erase(p, 1);
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

namespace {

// The first existing link among the folders that FilePath adds below Dest.
std::string FolderLinkOnTheWay(const std::string& Dest, const std::string& FilePath,
                               bool WithPath) {
    const std::string base = ExtractFolder(Dest, "", false);
    const std::string folder = ExtractFolder(Dest, FilePath, WithPath);
    // Every folder from the first one below Dest down to the entry's own.
    if (folder.size() > base.size() && folder.compare(0, base.size(), base) == 0) {
        for (size_t p = base.size() + 1; p <= folder.size(); ++p)
            if ((p == folder.size() || folder[p] == '\\') && rtl::IsLink(folder.substr(0, p)))
                return folder.substr(0, p);
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------
// Buffered writing

TBufferedWriteStream::TBufferedWriteStream(rtl::TStream& Target, size_t Capacity)
    : target_(Target), buffer_(std::max<size_t>(Capacity, 1)) {}

TBufferedWriteStream::~TBufferedWriteStream() {
    try {
        Flush();
    } catch (...) {
        // A destructor cannot report; callers that care have flushed.
    }
}

void TBufferedWriteStream::Flush() {
    if (pending_ == 0) return;
    const int64_t n = static_cast<int64_t>(pending_);
    pending_ = 0;
    if (target_.Write(buffer_.data(), n) != n) {
        inOrder_ = false;
        throw rtl::Exception("Stream write error");
    }
}

int64_t TBufferedWriteStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    const auto n = static_cast<uint64_t>(Count);
    if (pending_ + n > buffer_.size()) {
        Flush();
        // Large writes go straight through and report what the target took.
        if (n >= buffer_.size()) {
            const int64_t put = target_.Write(Buffer, Count);
            if (put > 0) crc_ = FastCRC32(crc_, Buffer, static_cast<size_t>(put));
            // What the target refused is not in it: later bytes would land
            // elsewhere than the checksum says.
            if (put != Count) inOrder_ = false;
            return put;
        }
    }
    std::memcpy(buffer_.data() + pending_, Buffer, static_cast<size_t>(n));
    pending_ += static_cast<size_t>(n);
    crc_ = FastCRC32(crc_, Buffer, static_cast<size_t>(n));
    return Count;
}

int64_t TBufferedWriteStream::Read(void* Buffer, int64_t Count) {
    Flush();
    inOrder_ = false;
    return target_.Read(Buffer, Count);
}

int64_t TBufferedWriteStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
    if (Offset == 0 && Origin == rtl::TSeekOrigin::soCurrent)
        return target_.Seek(0, Origin) + static_cast<int64_t>(pending_);
    Flush();
    inOrder_ = false;
    return target_.Seek(Offset, Origin);
}

int64_t TBufferedWriteStream::Size() {
    Flush();
    return target_.Size();
}

void TBufferedWriteStream::SetSize(int64_t NewSize) {
    Flush();
    inOrder_ = false;
    target_.SetSize(NewSize);
}

// ---------------------------------------------------------------------------
// The component

TZLBArc2::TZLBArc2(rtl::TComponent* Owner) : rtl::TComponent(Owner) {}

TZLBArc2::~TZLBArc2() {
    // The base class marks the component only in its own destructor, after
    // this one: mark it now so that closing raises no events.
    Destroying_();
    if (!FArchiveFileName.empty()) CloseArchive();
    FCatalog.reset();
}

// ---------------------------------------------------------------------------
// Opening and closing

bool TZLBArc2::OpenArchive(const std::string& ArchiveFile) {
    CloseArchive();
    FArchiveFileName = ArchiveFile;
    if (ArchiveFile.empty()) return false;
    if (!rtl::FileExists(ArchiveFile)) throw rtl::Exception(SArchiveNotFound);
    {
        std::unique_ptr<rtl::TFileStream> file = OpenArchiveFile(ArchiveFile);
        ReadTrailer(*file);
        if (FVerifyArchiveCRC &&
            StreamCRC32(*file, ArchivePosition(0), kTrailerSize) != FTrailer.ArchiveCRC) {
            FArchiveFileName.clear();
            FTrailer = TArchiveTrailer{};
            throw rtl::Exception(SCorrupted);
        }
        try {
            ReadCatalog(*file);
            if (OnArchiveOpened) OnArchiveOpened(this);
        } catch (...) {
            file.reset();
            CloseArchive();
            throw rtl::Exception(SRegistryError);
        }
    }
    FOperation = opIdle;
    DoProgress();
    return true;
}

// Reads the trailer from the last 36 bytes, accepts versions 1 and 2 and
// sets the archive base. Leaves the component closed when the regions the
// trailer describes do not fit the file.
void TZLBArc2::ReadTrailer(rtl::TStream& File) {
    const int64_t fileSize = File.Size();
    // A file shorter than a trailer gives what it has; the rest stays zero,
    // so an empty file reads as version 0.
    uint8_t raw[kTrailerSize] = {};
    File.Seek(std::max<int64_t>(fileSize - kTrailerSize, 0), rtl::TSeekOrigin::soBeginning);
    File.Read(raw, kTrailerSize);
    FTrailer = DecodeTrailer(raw);
    if (FTrailer.Version == 1) {
        FTrailer = ConvertTrailer(DecodeTrailerV1(raw));
    } else if (FTrailer.Version != 2) {
        throw rtl::Exception(rtl::Format(SWrongVersion, static_cast<long long>(FTrailer.Version)));
    }
    // The data area and the catalog lie between the archive base (at least
    // the start of the file) and the trailer; each size is checked on its own
    // so that the sum cannot overflow.
    const int64_t room = fileSize - kTrailerSize;
    const TArchiveTrailer& t = FTrailer;
    if (room < 0 || t.CatalogSize < 0 || t.DataSize < 0 || t.CatalogSize > room ||
        t.DataSize > room - t.CatalogSize) {
        FArchiveFileName.clear();
        FTrailer = TArchiveTrailer{};
        throw rtl::Exception(SCorrupted);
    }
    FArchiveBase = room - t.CatalogSize - t.DataSize;
}

// Reads EntryCount records, plain or inflated, into FCatalog. Any failure
// raises; OpenArchive turns it into the catalog message.
void TZLBArc2::ReadCatalog(rtl::TStream& File) {
    const bool v1 = FTrailer.Version == 1;
    const int64_t recSize = v1 ? kEntrySizeV1 : kEntrySizeV2;
    const int64_t count = FTrailer.EntryCount;
    // The bound comes before anything is allocated: a few stored bytes may
    // claim millions of records.
    if (count < 0 || count > kMaxCatalogEntries) throw rtl::Exception(SRegistryError);
    const int64_t length = count * recSize;
    // The catalog is exactly its records, so that a damaged EntryCount (the
    // trailer is outside the checksum) cannot read as a shorter archive.
    // Plain records fill the region; compressed ones must be within what the
    // stored bytes can inflate to (InflateCatalog checks the rest).
    if (FTrailer.CatalogCompressed == 0
            ? length != FTrailer.CatalogSize
            : length > (int64_t(FTrailer.CatalogSize) + kInflateSlack) * kMaxInflateRatio)
        throw rtl::Exception(SRegistryError);

    File.Seek(ArchivePosition(FTrailer.DataSize), rtl::TSeekOrigin::soBeginning);
    // Records are decoded as their bytes arrive, so the catalog never sits in
    // memory twice; a record split between two blocks waits in `partial`.
    FCatalog = std::make_shared<std::vector<std::unique_ptr<TArchiveEntry>>>();
    FCatalog->reserve(static_cast<size_t>(count));
    uint8_t partial[kEntrySizeV2];
    size_t have = 0;
    const size_t rec = static_cast<size_t>(recSize);
    auto decode = [&](const uint8_t* p) {
        FCatalog->push_back(
            std::make_unique<TArchiveEntry>(v1 ? ConvertEntry(DecodeEntryV1(p)) : DecodeEntry(p)));
    };
    auto take = [&](const uint8_t* p, int64_t n) {
        auto left = static_cast<size_t>(n);
        if (have > 0) {
            const size_t k = std::min(rec - have, left);
            std::memcpy(partial + have, p, k);
            have += k;
            p += k;
            left -= k;
            if (have < rec) return;
            decode(partial);
            have = 0;
        }
        for (; left >= rec; p += rec, left -= rec)
            decode(p);
        std::memcpy(partial, p, left);
        have = left;
    };
    if (FTrailer.CatalogCompressed == 0) {
        // Blocks of whole records; the region was checked to be them all.
        std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(length, 64 * rec)));
        for (int64_t left = length; left > 0;) {
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
            File.ReadBuffer(block.data(), n);
            take(block.data(), n);
            left -= n;
        }
    } else {
        InflateCatalog(File, length, take);
    }
    // A catalog that ends before its last record is damaged.
    if (FCatalog->size() != static_cast<size_t>(count)) throw rtl::Exception(SRegistryError);
}

void TZLBArc2::InflateCatalog(rtl::TStream& File, int64_t Length,
                              const std::function<void(const uint8_t*, int64_t)>& Take) {
    rtl::TInflateStream inflater(File, Length, FInflateBuffer);
    FOperation = opCatalog;
    FProgressTotal = Length;
    FProgressDone = 0;
    FProgressText = SExtractingRegistry;
    uint8_t piece[kPiece];
    int64_t wanted = Length;
    while (wanted > 0) {
        const int64_t ask = std::min(wanted, kPiece);
        try {
            const int64_t got = inflater.Read(piece, ask);
            FProgressDone += got;
            DoProgress();
            Take(piece, got);
        } catch (...) {
            throw rtl::Exception(SRegistryError);
        }
        wanted -= ask;
    }
    // The zlib stream ends with the last record and fills the catalog region.
    int64_t used = 0;
    if (!inflater.EndsHere(used) || used != FTrailer.CatalogSize)
        throw rtl::Exception(SRegistryError);
}

void TZLBArc2::ShareArchive(const TZLBArc2& Source) {
    CloseArchive();
    FArchiveFileName = Source.FArchiveFileName;
    FTrailer = Source.FTrailer;
    FArchiveBase = Source.FArchiveBase;
    FCatalog = Source.FCatalog;
}

void TZLBArc2::CloseArchive() {
    // A catalog that other components share is theirs to free.
    if (FCatalog && FCatalog.use_count() == 1)
        while (!FCatalog->empty())
            FCatalog->pop_back(); // last record first
    FCatalog.reset();
    FTrailer = TArchiveTrailer{};
    FArchiveFileName.clear();
    FOperation = opIdle;
    DoProgress();
    FArchiveBase = -1;
}

// ---------------------------------------------------------------------------
// Catalog queries and services

int32_t TZLBArc2::FileCount() {
    if (FArchiveFileName.empty()) throw rtl::Exception(SNotOpen);
    return FCatalog ? static_cast<int32_t>(FCatalog->size()) : 0;
}

void TZLBArc2::GetFileEntry(int32_t Index, TArchiveEntry& Entry) {
    if (!FCatalog || Index < 0 || static_cast<size_t>(Index) >= FCatalog->size())
        throw rtl::Exception(SIndexOutOfBounds);
    Entry = *(*FCatalog)[static_cast<size_t>(Index)];
}

void TZLBArc2::DoProgress() {
    if (Destroying() || !OnProgress) return;
    switch (FOperation) {
    case opCatalog:
    case opExtract: {
        // Extended precision, rounded half to even (the default rounding mode).
        int32_t percentage = 0;
        if (FProgressTotal > 0) {
            const long double q = static_cast<long double>(FProgressDone) /
                                  static_cast<long double>(FProgressTotal) * 100.0L;
            percentage = static_cast<int32_t>(std::nearbyint(q));
        }
        OnProgress(FProgressText, percentage);
        break;
    }
    case opIdle:
        OnProgress(FArchiveFileName, 0);
        break;
    default:
        break;
    }
}

int64_t TZLBArc2::ArchivePosition(int64_t ArchiveOffset) {
    if (FArchiveBase < 0) throw rtl::Exception(SUnknownPosition);
    int64_t pos = 0;
    // An offset that leaves the 64-bit range can only come from a damaged entry.
    if (__builtin_add_overflow(FArchiveBase, ArchiveOffset, &pos)) throw rtl::Exception(SCorrupted);
    return pos;
}

std::string TZLBArc2::GetTempDir() {
    if (!FTempDir.empty()) return FTempDir;
    return rtl::SystemTempFolder();
}

// ---------------------------------------------------------------------------
// Extraction

void TZLBArc2::ExtractAll(const std::string& Dest) {
    if (FArchiveFileName.empty()) throw rtl::Exception(SNotOpen);
    std::unique_ptr<rtl::TFileStream> archive = OpenArchiveFile(FArchiveFileName);
    auto finish = [&] {
        archive.reset();
        FOperation = opIdle;
        DoProgress();
    };
    auto log = [&](const std::string& Message) {
        if (OnErrorLogged) OnErrorLogged(Message);
    };
    try {
        const int32_t count = FileCount();
        // Every name is checked before the first folder or file is made, so
        // that an archive with one unsafe name writes nothing at all.
        if (const int32_t unsafe = FirstUnsafeEntry(FExtractWithPath); unsafe >= 0)
            throw rtl::Exception(Printable(UnsafeEntryMessage(unsafe, FExtractWithPath)));
        // Folders already made and looked at in this call: each is checked
        // once, not once for every entry it holds.
        std::set<std::string> readyFolders;
        for (int32_t i = 0; i < count; ++i) {
            const TArchiveEntry& entry = *(*FCatalog)[static_cast<size_t>(i)];
            const std::string name = NameToText(entry.FileName);
            const std::string path = NameToText(entry.FilePath);
            const std::string folder = ExtractFolder(Dest, path, FExtractWithPath);
            if (!readyFolders.contains(folder)) {
                // A link already in the destination would carry the entry
                // somewhere else: that entry fails, the others go on.
                if (const std::string refused = MakeEntryFolder(Dest, path, FExtractWithPath);
                    !refused.empty()) {
                    log(Printable(refused));
                    continue;
                }
                readyFolders.insert(folder);
            }
            std::string failure;
            {
                std::unique_ptr<rtl::TFileStream> out =
                    CreateEntryFile(folder + "\\" + name, failure);
                if (!out) {
                    if (!failure.empty()) log(Printable(failure));
                    continue;
                }
                failure = WriteEntryFile(i, *out, archive.get());
            }
            // One entry failed: what it wrote stays, the error is reported,
            // and the next entry goes on.
            if (!failure.empty())
                log(failure);
            else if (OnFileExtracted)
                OnFileExtracted(Dest + name);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

int32_t TZLBArc2::FirstUnsafeEntry(bool WithPath) {
    const int32_t count = FileCount();
    for (int32_t i = 0; i < count; ++i) {
        const TArchiveEntry& entry = *(*FCatalog)[static_cast<size_t>(i)];
        if (!SafeEntryName(NameToText(entry.FileName), NameToText(entry.FilePath), WithPath))
            return i;
    }
    return -1;
}

std::string TZLBArc2::UnsafeEntryMessage(int32_t Index, bool WithPath) {
    TArchiveEntry entry;
    GetFileEntry(Index, entry);
    const std::string name = NameToText(entry.FileName);
    return rtl::Format(SUnsafeName, WithPath ? NameToText(entry.FilePath) + name : name);
}

std::string TZLBArc2::MakeEntryFolder(const std::string& Dest, const std::string& FilePath,
                                      bool WithPath) {
    const std::string folder = ExtractFolder(Dest, FilePath, WithPath);
    if (folder.empty()) throw rtl::Exception(SCannotCreateDir);
    const std::string link = FolderLinkOnTheWay(Dest, FilePath, WithPath);
    if (!link.empty()) return rtl::Format(SLinkNotFollowed, link);
    rtl::ForceDirectories(folder);
    if (!rtl::DirectoryExists(folder)) throw rtl::Exception(rtl::Format(SExtractError, folder));
    return {};
}

std::unique_ptr<rtl::TFileStream> TZLBArc2::CreateEntryFile(const std::string& Target,
                                                            std::string& Message) {
    // Most targets are new: one create, which refuses any name that is taken
    // (a link too), stands for the looks below. A name in the system's
    // folder costs a search of the whole folder on some file systems, so
    // every look saved counts once per entry.
    try {
        return std::make_unique<rtl::TFileStream>(Target, rtl::fmCreateNew);
    } catch (const rtl::EFOpenError&) {
        // Taken, or refused: the looks and the create as before say which,
        // and what the caller wants done.
    }
    if (rtl::IsLink(Target)) {
        Message = rtl::Format(SLinkNotFollowed, Target);
        return nullptr;
    }
    if (OnReplaceFile && rtl::FileExists(Target)) {
        bool replace = false;
        OnReplaceFile(Target, replace);
        if (!replace) return nullptr;
    }
    return std::make_unique<rtl::TFileStream>(Target, rtl::fmCreate);
}

std::string TZLBArc2::WriteEntryFile(int32_t Index, rtl::TStream& Out, rtl::TStream* ArchiveStream,
                                     const TWholeEntryWriter& Whole) {
    TArchiveEntry entry;
    GetFileEntry(Index, entry);
    // The target is ours alone until it is closed, so its pieces may reach
    // it in larger writes.
    TBufferedWriteStream buffered(Out);
    auto flushQuietly = [&] {
        try {
            buffered.Flush();
        } catch (...) {
        }
    };
    try {
        if (!Whole || !Whole(Index, buffered)) ExtractData(entry, buffered, ArchiveStream);
        buffered.Flush();
        // The file began empty: what went into it in one run is its
        // checksum, with no second read of every byte.
        if (FVerifyFileCRC &&
            (buffered.WrittenInOrder() ? buffered.WrittenCRC() : StreamCRC32(buffered, 0, 0)) !=
                entry.CRC)
            return rtl::Format(SCRCFailed, NameToText(entry.FileName));
        return {};
    } catch (const std::exception& e) {
        flushQuietly();
        return e.what();
    } catch (...) {
        flushQuietly();
        return "Unknown error";
    }
}

bool TZLBArc2::ExtractEntry(int32_t Index, rtl::TStream& OutStream, rtl::TStream* ArchiveStream) {
    TArchiveEntry entry;
    GetFileEntry(Index, entry);
    ExtractData(entry, OutStream, ArchiveStream);
    // The stream may have held bytes before: the check reads all of it.
    if (FVerifyFileCRC && StreamCRC32(OutStream, 0, 0) != entry.CRC)
        throw rtl::Exception(rtl::Format(SCRCFailed, NameToText(entry.FileName)));
    return true;
}

void TZLBArc2::ExtractData(const TArchiveEntry& Entry, rtl::TStream& OutStream,
                           rtl::TStream* ArchiveStream) {
    std::unique_ptr<rtl::TFileStream> own;
    if (!ArchiveStream) {
        own = OpenArchiveFile(FArchiveFileName);
        ArchiveStream = own.get();
    }
    const int64_t position = ArchivePosition(Entry.Offset);
    // Stored bytes start inside the data area; a record pointing elsewhere is
    // damaged (and a negative position would not even be a place to seek).
    if (Entry.Offset < 0 || Entry.Offset > FTrailer.DataSize) throw rtl::Exception(SCorrupted);
    ArchiveStream->Seek(position, rtl::TSeekOrigin::soBeginning);
    if (Entry.StoreMode == 2 || Entry.StoreMode == 3) {
        DecryptAndExtract(Entry, *ArchiveStream, OutStream);
    } else {
        CopyOrInflate(Entry, *ArchiveStream, OutStream);
    }
}

void TZLBArc2::DecryptAndExtract(const TArchiveEntry& Entry, rtl::TStream& ArchiveStream,
                                 rtl::TStream& OutStream) {
    if (Trim(FPassword).empty()) throw rtl::Exception(SNoPassword);
    if (!OnDecryptStream) throw rtl::Exception(SNoDecryption);
    std::string tempName;
    CreateTempFileName(tempName);
    // Declared before the stream, so the file is closed before it is deleted,
    // also when opening it fails.
    struct TempFileRemover {
        const std::string& name;
        ~TempFileRemover() { rtl::RemoveFile(name); }
    } remover{tempName};
    rtl::TFileStream temp(tempName, rtl::fmOpenReadWrite | rtl::fmShareExclusive);
    OnDecryptStream(ArchiveStream, temp, static_cast<uint32_t>(Entry.EncryptedSize), FPassword);
    temp.SetPosition(0);
    CopyOrInflate(Entry, temp, OutStream);
}

void TZLBArc2::CopyOrInflate(const TArchiveEntry& Entry, rtl::TStream& Source,
                             rtl::TStream& OutStream) {
    if (Entry.StoreMode != 0 && Entry.StoreMode != 2) {
        if (Entry.Size > 0) OutStream.CopyFrom(Source, Entry.Size);
        return;
    }
    rtl::TInflateStream inflater(Source, Entry.Size, FInflateBuffer);
    FOperation = opExtract;
    FProgressTotal = Entry.Size;
    FProgressDone = 0;
    FProgressText = rtl::Format(SExtractingFile, NameToText(Entry.FileName));
    uint8_t piece[kPiece];
    int64_t remaining = Entry.Size;
    while (remaining > 0) {
        const int64_t ask = std::min(remaining, kPiece);
        int64_t got = 0;
        try {
            got = inflater.Read(piece, ask);
            FProgressDone += got;
            DoProgress();
        } catch (...) {
            throw rtl::Exception(SCorrupted);
        }
        // A target that takes fewer bytes (a full disk) is not the archive's
        // fault: its own "Stream write error" says so.
        if (got != 0) OutStream.WriteBuffer(piece, got);
        remaining -= ask;
        // A short read means the compressed data have ended: every further
        // read would deliver nothing, and a damaged Size near 2^63 would keep
        // asking for ever.
        if (got < ask) break;
    }
}

void TZLBArc2::CreateTempFileName(std::string& TempFileName) {
    TempFileName = rtl::CreateTempFile(GetTempDir(), "ZLB");
}

void TZLBArc2::CollectFiles(const std::string& Folder, rtl::TStrings& Files) {
    // An empty name would list the current folder on Windows; it names nothing.
    if (Folder.empty()) return;
    ScanFolder(Folder, Files);
}

void TZLBArc2::ScanFolder(std::string Folder, rtl::TStrings& Files) {
    if (!Folder.empty() && Folder.back() == '\\') Folder.pop_back();
    std::vector<std::string> found; // a subfolder's names go to Files before ours
    // The pattern is Folder + "\*.*": for the folder "\" (empty by now) that
    // is the root of the current drive, not the current folder.
    for (const rtl::TFoundFile& f : rtl::ListFolder(Folder + "\\")) {
        if (f.name == "." || f.name == "..") continue;
        const std::string full = Folder + "\\" + f.name;
        if (f.isDirectory) {
            if (FRecursePaths) ScanFolder(full, Files);
            if (FSavePaths) found.push_back(full);
        } else {
            found.push_back(full);
        }
    }
    for (const std::string& s : found)
        Files.Add(s);
}

} // namespace zlb
