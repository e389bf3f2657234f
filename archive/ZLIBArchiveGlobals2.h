#pragma once
// Records, enumerations, event types and the CRC-32 of the archive format.
//
// An archive is located from the end of its file:
//
//   [leading bytes][data area: DataSize][catalog: CatalogSize][trailer: 36]
//                  ^ archive base = file size - 36 - CatalogSize - DataSize
//
// Every stored offset is relative to the archive base. All integers are
// little-endian. Names are 256-byte fields: a length byte (0-255) followed by
// that many ANSI characters; the bytes after them are not significant.
//
// Trailer v2 (36):  0 ArchiveCRC u32 | 4 EntryCount i32 | 8 Version i32 (2)
//                  12 CatalogSize i32 | 16 DataSize i64 | 24 CatalogCompressed u8
//                  25 ReservedByte u8 | 26 Reserved[10]
// Trailer v1 (36):  0 ArchiveCRC u32 | 4 EntryCount i32 | 8 Version i32 (1)
//                  12 CatalogSize i32 | 16 DataSize i32 | 20 CatalogCompressed u8
//                  21 Reserved[15]
// Entry v2 (550):   0 FileName[256] | 256 FilePath[256] | 512 Size i64
//                 520 ReservedValue i64 | 528 EncryptedSize i64 | 536 Offset i64
//                 544 CRC u32 | 548 StoreMode u8 | 549 ReservedByte u8
// Entry v1 (532):   0 FileName[256] | 256 FilePath[256] | 512 Size i32
//                 516 ReservedValue i32 | 520 Offset i32 | 524 CRC u32
//                 528 StoreMode u8 | 529 ReservedByte u8 | 530 two unused bytes
//
// ArchiveCRC covers every byte from the archive base up to the trailer. The
// catalog is EntryCount records back to back, either plain or as one zlib
// stream (CatalogCompressed != 0). StoreMode: 0 zlib, 1 stored, 2 zlib
// enciphered, 3 stored enciphered; any other value is read like 1.
#include "rtl/Component.h"
#include "rtl/Streams.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zlb {

#pragma pack(push, 1)
struct TShortName {
    uint8_t Length;
    char Chars[255];
};

struct TArchiveTrailer {
    uint32_t ArchiveCRC;
    int32_t EntryCount;
    int32_t Version;
    int32_t CatalogSize;
    int64_t DataSize;
    uint8_t CatalogCompressed;
    uint8_t ReservedByte;
    uint8_t Reserved[10];
};

struct TArchiveTrailerV1 {
    uint32_t ArchiveCRC;
    int32_t EntryCount;
    int32_t Version;
    int32_t CatalogSize;
    int32_t DataSize;
    uint8_t CatalogCompressed;
    uint8_t Reserved[15];
};

struct TArchiveEntry {
    TShortName FileName;
    TShortName FilePath;
    int64_t Size;
    int64_t ReservedValue;
    int64_t EncryptedSize;
    int64_t Offset;
    uint32_t CRC;
    uint8_t StoreMode;
    uint8_t ReservedByte;
};

struct TArchiveEntryV1 {
    TShortName FileName;
    TShortName FilePath;
    int32_t Size;
    int32_t ReservedValue;
    int32_t Offset;
    uint32_t CRC;
    uint8_t StoreMode;
    uint8_t ReservedByte;
    uint8_t Unused[2];
};
#pragma pack(pop)

static_assert(sizeof(TShortName) == 256);
static_assert(sizeof(TArchiveTrailer) == 36);
static_assert(sizeof(TArchiveTrailerV1) == 36);
static_assert(sizeof(TArchiveEntry) == 550);
static_assert(sizeof(TArchiveEntryV1) == 532);

constexpr int kTrailerSize = 36;
constexpr int kEntrySizeV1 = 532;
constexpr int kEntrySizeV2 = 550;

// Byte-exact decoding and encoding, independent of the host's byte order.
TArchiveTrailer DecodeTrailer(const uint8_t* bytes);     // 36 bytes
TArchiveTrailerV1 DecodeTrailerV1(const uint8_t* bytes); // 36 bytes
TArchiveEntry DecodeEntry(const uint8_t* bytes);         // 550 bytes
TArchiveEntryV1 DecodeEntryV1(const uint8_t* bytes);     // 532 bytes
void EncodeTrailer(const TArchiveTrailer& t, uint8_t* bytes);
void EncodeTrailerV1(const TArchiveTrailerV1& t, uint8_t* bytes);
void EncodeEntry(const TArchiveEntry& e, uint8_t* bytes);
void EncodeEntryV1(const TArchiveEntryV1& e, uint8_t* bytes);

// Version 1 records in the version 2 layout.
TArchiveTrailer ConvertTrailer(const TArchiveTrailerV1& v1);
TArchiveEntry ConvertEntry(const TArchiveEntryV1& v1);

// The name's bytes as stored, in the system's ANSI code page.
std::string NameToString(const TShortName& n);
// The name as UTF-8 text, for file names, messages and events.
std::string NameToText(const TShortName& n);
// Up to 255 characters are kept.
void StringToName(const std::string& s, TShortName& n);

enum TFileCompressionLevel : uint8_t { fcNone = 0, fcFastest = 1, fcDefault = 2, fcMaximum = 3 };

using TNotifyEvent = std::function<void(rtl::TComponent* Sender)>;
using TFileAddUpdateEvent = std::function<void(std::string& Path, std::string& Name)>;
using TReplaceFileEvent = std::function<void(const std::string& Filename, bool& Replace)>;
using TFileExtractedEvent = std::function<void(const std::string& filename)>;
using TErrorLogEvent = std::function<void(const std::string& Msg)>;
using TProgressEvent = std::function<void(const std::string& Msg, int32_t Percentage)>;
using TStreamDecryptEvent = std::function<void(rtl::TStream& StrmIn, rtl::TStream& StrmOut,
                                               uint32_t Size, const std::string& Password)>;
using TStreamEncryptEvent =
    std::function<void(rtl::TStream& StrmIn, rtl::TStream& StrmOut, const std::string& Password)>;

// The standard reflected CRC-32 table (polynomial 0xEDB88320); built at
// compile time, so it exists before the first checksum and never changes.
const uint32_t* CRC32Table(); // 256 entries

// Updates a running CRC-32 (pre- and post-inverted form, start with 0).
uint32_t UpdateCRC32(uint32_t crc, const void* data, size_t len);
// The same checksum, through carry-less multiplication where libdeflate is
// built in (native builds), several times faster; the table elsewhere.
uint32_t FastCRC32(uint32_t crc, const void* data, size_t len);

// CRC-32 of the stream's bytes from Start up to TrailingBytes before its end.
// The stream's position is the same afterwards. An empty range yields 0 and
// reads nothing; a stream that ends early ends the checksum there.
uint32_t StreamCRC32(rtl::TStream& Stream, int64_t Start, int64_t TrailingBytes);

} // namespace zlb
