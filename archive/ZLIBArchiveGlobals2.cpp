// The archive format's records read from bytes, its names as text, and the CRC-32.
#include "archive/ZLIBArchiveGlobals2.h"

#include "rtl/CodePage.h"

#include <array>
#include <cstring>
#ifdef QV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace zlb {

namespace {

// Moves trailer and entry records between raw bytes and structs one field at a time, through the
// small integer and name helpers at the top. Each Decode function has an Encode twin using the
// same offsets, so a change to one must be made in the other. Version 1 records are decoded into
// their own structs and then widened by the Convert functions. The checksum side builds its tables
// at compile time; StreamCRC32 feeds blocks to FastCRC32, which uses either libdeflate or
// UpdateCRC32.
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t u64(const uint8_t* p) {
    return uint64_t(u32(p)) | (uint64_t(u32(p + 4)) << 32);
}
int32_t i32(const uint8_t* p) {
    return static_cast<int32_t>(u32(p));
}
int64_t i64(const uint8_t* p) {
    return static_cast<int64_t>(u64(p));
}

// Writes the lowest byte first: 0x12345678 becomes 78 56 34 12. The cast keeps just the low eight
// bits of each shifted value.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Copies all 256 bytes, including those past the name's length, so decoding and encoding a record
// gives the same bytes back.
void getName(const uint8_t* p, TShortName& n) {
    std::memcpy(&n, p, sizeof n);
}
void putName(uint8_t* p, const TShortName& n) {
    std::memcpy(p, &n, sizeof n);
}

// Slicing-by-16: table[k][b] is the CRC of byte b followed by k zero bytes.
// Same result as the one-lookup-per-byte loop, many times faster.
constexpr int kSlices = 16;
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One round per bit of the index. For i = 0x80, seven shifts bring the set bit down to 1,
        // and the eighth round makes the entry 0xEDB88320.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // Each table is the previous one advanced by one zero byte, so table s - 1 must be complete
    // before table s is started.
    for (int s = 1; s < kSlices; ++s)
        for (int i = 0; i < 256; ++i)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = makeTables();

} // namespace

const uint32_t* CRC32Table() {
    return kTables[0].data();
}

uint32_t UpdateCRC32(uint32_t crc, const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Undoes the inversion that ended the previous call, so a buffer can be checksummed in pieces.
    // With len 0 the two inversions cancel and crc comes back unchanged.
    crc = ~crc;
    while (len >= kSlices) {
        // The running CRC affects just the next four bytes, so it is folded into them here; the
        // other twelve are looked up as they are.
        uint32_t a = crc ^ u32(p);
        // The table number is the count of bytes that follow in the block: p[0] has 15 after it
        // and uses table 15, p[15] uses table 0.
        crc = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^
              kTables[12][a >> 24] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^
              kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^
              kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^
              kTables[0][p[15]];
        p += kSlices;
        len -= kSlices;
    }
    // Handles the 0 to 15 bytes left over. A length of 40 takes two blocks above and 8 rounds
    // here.
    while (len--)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

uint32_t FastCRC32(uint32_t crc, const void* data, size_t len) {
#ifdef QV_HAVE_LIBDEFLATE
    // Like zlib's crc32, libdeflate answers a null buffer with the initial
    // value 0, which would lose the running CRC.
    return len ? libdeflate_crc32(crc, data, len) : crc;
#else
    return UpdateCRC32(crc, data, len);
#endif
}

uint32_t StreamCRC32(rtl::TStream& Stream, int64_t Start, int64_t TrailingBytes) {
    constexpr int64_t kBlock = 64 * 1024; // large enough that read calls cost little
    // A 1000-byte stream with Start 100 and TrailingBytes 36 leaves 864 bytes. The result is
    // negative when the two exceed the size, which the next test also catches.
    int64_t remaining = Stream.Size() - Start - TrailingBytes;
    if (remaining <= 0) return 0; // empty range: nothing is read or moved
    const int64_t saved = Stream.Position();
    Stream.Seek(Start, rtl::TSeekOrigin::soBeginning);
    uint8_t buf[kBlock];
    uint32_t crc = 0;
    while (remaining > 0) {
        // The request is capped at what remains, so the trailing bytes never enter the checksum.
        int64_t got = Stream.Read(buf, remaining < kBlock ? remaining : kBlock);
        if (got <= 0) break; // the stream ended early: the checksum covers what it gave
        crc = FastCRC32(crc, buf, static_cast<size_t>(got));
        remaining -= got;
    }
    Stream.Seek(saved, rtl::TSeekOrigin::soBeginning);
    return crc;
}

// Fields are taken as they stand, without range checks, so negative counts and sizes reach the
// caller. The first 16 bytes are laid out as in version 1, so Version reads the same through
// either decoder.
TArchiveTrailer DecodeTrailer(const uint8_t* b) {
    TArchiveTrailer t{};
    t.ArchiveCRC = u32(b);
    t.EntryCount = i32(b + 4);
    t.Version = i32(b + 8);
    t.CatalogSize = i32(b + 12);
    t.DataSize = i64(b + 16);
    t.CatalogCompressed = b[24];
    t.ReservedByte = b[25];
    std::memcpy(t.Reserved, b + 26, 10);
    return t;
}

TArchiveTrailerV1 DecodeTrailerV1(const uint8_t* b) {
    TArchiveTrailerV1 t{};
    t.ArchiveCRC = u32(b);
    t.EntryCount = i32(b + 4);
    t.Version = i32(b + 8);
    t.CatalogSize = i32(b + 12);
    t.DataSize = i32(b + 16);
    t.CatalogCompressed = b[20];
    std::memcpy(t.Reserved, b + 21, 15);
    return t;
}

TArchiveEntry DecodeEntry(const uint8_t* b) {
    TArchiveEntry e{};
    getName(b, e.FileName);
    getName(b + 256, e.FilePath);
    e.Size = i64(b + 512);
    e.ReservedValue = i64(b + 520);
    e.EncryptedSize = i64(b + 528);
    e.Offset = i64(b + 536);
    e.CRC = u32(b + 544);
    e.StoreMode = b[548];
    e.ReservedByte = b[549];
    return e;
}

TArchiveEntryV1 DecodeEntryV1(const uint8_t* b) {
    TArchiveEntryV1 e{};
    getName(b, e.FileName);
    getName(b + 256, e.FilePath);
    e.Size = i32(b + 512);
    e.ReservedValue = i32(b + 516);
    e.Offset = i32(b + 520);
    e.CRC = u32(b + 524);
    e.StoreMode = b[528];
    e.ReservedByte = b[529];
    e.Unused[0] = b[530];
    e.Unused[1] = b[531];

    return e;
}

// Fills all 36 bytes, so the buffer need not be cleared first. The casts to unsigned keep the bit
// pattern: -1 is written as four FF bytes and read back as -1.
void EncodeTrailer(const TArchiveTrailer& t, uint8_t* b) {
    put32(b, t.ArchiveCRC);
    put32(b + 4, static_cast<uint32_t>(t.EntryCount));
    put32(b + 8, static_cast<uint32_t>(t.Version));
    put32(b + 12, static_cast<uint32_t>(t.CatalogSize));
    put64(b + 16, static_cast<uint64_t>(t.DataSize));
    b[24] = t.CatalogCompressed;
    b[25] = t.ReservedByte;
    std::memcpy(b + 26, t.Reserved, 10);
}

void EncodeTrailerV1(const TArchiveTrailerV1& t, uint8_t* b) {
    put32(b, t.ArchiveCRC);
    put32(b + 4, static_cast<uint32_t>(t.EntryCount));
    put32(b + 8, static_cast<uint32_t>(t.Version));
    put32(b + 12, static_cast<uint32_t>(t.CatalogSize));
    put32(b + 16, static_cast<uint32_t>(t.DataSize));
    b[20] = t.CatalogCompressed;
    std::memcpy(b + 21, t.Reserved, 15);
}

void EncodeEntry(const TArchiveEntry& e, uint8_t* b) {
    putName(b, e.FileName);
    putName(b + 256, e.FilePath);
    put64(b + 512, static_cast<uint64_t>(e.Size));
    put64(b + 520, static_cast<uint64_t>(e.ReservedValue));
    put64(b + 528, static_cast<uint64_t>(e.EncryptedSize));
    put64(b + 536, static_cast<uint64_t>(e.Offset));
    put32(b + 544, e.CRC);
    b[548] = e.StoreMode;
    b[549] = e.ReservedByte;
}

void EncodeEntryV1(const TArchiveEntryV1& e, uint8_t* b) {
    putName(b, e.FileName);
    putName(b + 256, e.FilePath);
    put32(b + 512, static_cast<uint32_t>(e.Size));
    put32(b + 516, static_cast<uint32_t>(e.ReservedValue));
    put32(b + 520, static_cast<uint32_t>(e.Offset));
    put32(b + 524, e.CRC);
    b[528] = e.StoreMode;
    b[529] = e.ReservedByte;
    b[530] = e.Unused[0];
    b[531] = e.Unused[1];
}

// Version is copied, not raised, so the result still tells which layout the archive was read from.
// The reserved fields stay zero.
TArchiveTrailer ConvertTrailer(const TArchiveTrailerV1& v1) {
    TArchiveTrailer t{};
    t.ArchiveCRC = v1.ArchiveCRC;
    t.EntryCount = v1.EntryCount;
    t.Version = v1.Version;
    t.CatalogSize = v1.CatalogSize;
    t.DataSize = v1.DataSize; // sign-extended
    t.CatalogCompressed = v1.CatalogCompressed;
    return t;
}

TArchiveEntry ConvertEntry(const TArchiveEntryV1& v1) {
    TArchiveEntry e{};
    e.FileName.Length = v1.FileName.Length;
    // Copies just the characters in use; the rest stay zero from the initialisation above. Length
    // is a single byte, so it cannot exceed the 255 characters of Chars.
    std::memcpy(e.FileName.Chars, v1.FileName.Chars, v1.FileName.Length);
    e.FilePath.Length = v1.FilePath.Length;
    std::memcpy(e.FilePath.Chars, v1.FilePath.Chars, v1.FilePath.Length);
    e.Size = v1.Size;
    e.ReservedValue = v1.ReservedValue;
    e.Offset = v1.Offset;
    // Version 1 entries have no such field to take a value from.
    e.EncryptedSize = 0;
    e.CRC = v1.CRC;
    e.StoreMode = v1.StoreMode;
    e.ReservedByte = v1.ReservedByte;
    return e;
}

std::string NameToString(const TShortName& n) {
    // The length is passed explicitly because Chars has no terminator; a zero byte inside the name
    // is kept.
    return std::string(n.Chars, n.Length);
}

std::string NameToText(const TShortName& n) {
    return rtl::AnsiToUtf8(std::string_view(n.Chars, n.Length));
}

void StringToName(const std::string& s, TShortName& n) {
    // Clears the bytes behind the name as well, so equal names always encode to equal records.
    std::memset(&n, 0, sizeof n);
    // The limit is applied before narrowing to a byte: 300 characters become 255, where a bare
    // cast would give 44. The cut counts bytes.
    n.Length = static_cast<uint8_t>(s.size() > 255 ? 255 : s.size());
    std::memcpy(n.Chars, s.data(), n.Length);
}

} // namespace zlb
