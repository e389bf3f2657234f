#pragma once
// Writes archives in both format versions. Used by the command-line tools
// and, at test time, to make every archive fixture. Options let a test damage
// any field on purpose.
#include "archive/ZLIBArchiveGlobals2.h"
#include "rtl/Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zlbw {

// Enciphers stored bytes in place; offset is the position of data[0] within
// the entry's stored bytes, so a cipher can work block by block.
using Cipher = std::function<void(uint8_t* data, size_t n, uint64_t offset)>;

// Why one path component cannot be an entry's name: more than the format's
// 255 bytes, what Windows refuses (rtl::WindowsNameProblem), or beyond ASCII
// in a single-byte archive name whose code page we cannot know; empty if it
// can.
// With codePageBytes the name is already in the installing machines' single-
// byte code page, and bytes beyond ASCII are its characters.
std::string CheckWindowsName(const std::string& name, bool codePageBytes = false);

// The cipher the tests and tools use: bytes XORed with the repeated password.
// It is its own inverse.
Cipher XorCipher(const std::string& password);

struct EntryInfo {
    std::string fileName;
    std::string filePath;
    uint8_t storeMode = 0; // 0 zlib, 1 stored, 2 zlib+cipher, 3 stored+cipher, other: raw
    int level = 6;         // zlib level for modes 0 and 2
    Cipher cipher;         // for modes 2 and 3
    // Mode 0 only: store the entry (mode 1) when compressing does not make it
    // smaller. Needs a seekable output and content stream.
    bool autoStore = false;
};

struct ArchiveOptions {
    int version = 2;
    bool compressedCatalog = true;
    int catalogLevel = 6;
    std::string leadingBytes; // written before the archive base
    // Called on each catalog record before it is written (v2 layout; converted
    // to v1 afterwards for version 1 archives).
    std::function<void(zlb::TArchiveEntry& entry, int index)> editEntry;
    // Called on the finished trailer (v2 layout, with its CRC) before it is
    // written; for version 1 it is converted afterwards.
    std::function<void(zlb::TArchiveTrailer& trailer)> editTrailer;
    // Replaces the catalog bytes as stored (after compression), if set.
    std::function<void(std::string& catalog)> editCatalog;
    // Told the number of content bytes read after each block, once per byte.
    std::function<void(int64_t bytes)> onRead;
};

struct WriterStats {
    int64_t files = 0;
    int64_t bytesIn = 0;  // content bytes
    int64_t bytesOut = 0; // archive bytes written
};

class ArchiveWriter {
public:
    ArchiveWriter(rtl::TStream& out, ArchiveOptions options = {});
    // Adds an entry whose content is the rest of `content` (read in blocks).
    void Add(const EntryInfo& info, rtl::TStream& content);
    void Add(const EntryInfo& info, const std::string& content);
    // Adds an entry whose stored bytes were made beforehand (compressed or
    // not, as storeMode says): size and crc are those of the content.
    // Reported to onRead as size content bytes.
    void AddPrepared(const EntryInfo& info, uint8_t storeMode, const uint8_t* stored, size_t n,
                     int64_t size, uint32_t crc);
    // Writes the catalog and the trailer.
    void Finish();

    const std::vector<zlb::TArchiveEntry>& Entries() const { return entries_; }
    const WriterStats& Stats() const { return stats_; }

private:
    void put(const void* data, size_t n); // data area and catalog: counted in the CRC
    int64_t write(const EntryInfo& info, rtl::TStream& content, zlb::TArchiveEntry& e, bool report);

    rtl::TStream& out_;
    ArchiveOptions opt_;
    std::vector<zlb::TArchiveEntry> entries_;
    int64_t dataSize_ = 0;
    uint32_t crc_ = 0;
    WriterStats stats_;
    bool finished_ = false;
};

// Convenience for tests: one archive in memory.
struct TestEntry {
    std::string fileName;
    std::string content;
    uint8_t storeMode = 0;
    std::string filePath;
};
std::string BuildArchive(const std::vector<TestEntry>& entries, const ArchiveOptions& options = {},
                         const std::string& password = "secret");

} // namespace zlbw
