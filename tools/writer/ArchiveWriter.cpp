// The archive writer: entries stored, compressed or encrypted in either format version, the
// catalog and the trailer, and archives built in memory for the tests.
#include "tools/writer/ArchiveWriter.h"

#include "tools/writer/WholeBuffer.h"

#include "archive/ZLIBArchive2.h"
#include "rtl/Exception.h"
#include "rtl/NameCase.h"

#include <memory>
#include <zlib.h>

namespace zlbw {

namespace {
// Writes an archive from front to back: leading bytes, the stored bytes of the entries, the
// catalog and the trailer. Add runs content through write in blocks of this size, while
// AddPrepared takes bytes made beforehand; both append a record to entries_ and move dataSize_ on,
// which is the next entry's offset. put keeps the running CRC and byte count over data and
// catalog. Finish turns the records into the catalog and must come last, as nothing can be added
// after it. BuildArchive goes through all of this in memory.
constexpr size_t kBlock = 256 * 1024;

// compressBound gives the largest size the result can have, so one call is enough. n goes in as
// the room available and comes back as the bytes used, to which the string is then cut.
std::string deflateAll(const std::string& data, int level) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string out(n, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  level) != Z_OK)
        throw rtl::Exception("Compression failed");
    out.resize(n);
    return out;
}
} // namespace

// Returns the first problem found, in the order length, Windows' rules, ASCII; 255 bytes pass and
// 256 do not. The loop reads unsigned char because a signed char would never reach 0x80.
std::string CheckWindowsName(const std::string& name, bool codePageBytes) {
    // The format holds a length byte.
    if (name.size() > 255) return "name longer than 255 characters";
    // Windows' own rules, the ones the reader refuses an entry by. Code-page
    // bytes are ASCII where the rules look, except for a superscript digit
    // of a device name: the caller, who knows the characters, checks those.
    if (std::string why = rtl::WindowsNameProblem(name); !why.empty()) return why;
    // Archive names are single-byte in the installing machine's code page,
    // which we cannot know here.
    if (!codePageBytes)
        for (unsigned char c : name)
            if (c >= 0x80) return "only ASCII names can be stored";
    return "";
}

// The password is copied into the cipher, which may outlive the caller's string. The key position
// follows from the offset in the entry, so the result does not depend on how the bytes are split:
// with a 6-byte password a block at offset 4 starts with password[4] and comes round to
// password[0] at its third byte. An empty password changes nothing, which also avoids a remainder
// by zero.
Cipher XorCipher(const std::string& password) {
    return [password](uint8_t* data, size_t n, uint64_t offset) {
        if (password.empty()) return;
        for (size_t i = 0; i < n; ++i)
            data[i] ^= static_cast<uint8_t>(password[(offset + i) % password.size()]);
    };
}

// Only a reference to the stream is kept, so it has to outlive the writer.
ArchiveWriter::ArchiveWriter(rtl::TStream& out, ArchiveOptions options)
    : out_(out), opt_(std::move(options)) {
    if (opt_.version != 1 && opt_.version != 2) throw rtl::Exception("Unsupported format version");
    // Written past put, so the leading bytes count neither in the CRC nor in bytesOut, and entry
    // offsets start after them.
    out_.WriteBuffer(opt_.leadingBytes.data(), static_cast<int64_t>(opt_.leadingBytes.size()));
}

// The CRC is taken over the bytes as stored, after compression and cipher. dataSize_ is left to
// the callers, because the catalog comes through here too and is not part of the data area.
void ArchiveWriter::put(const void* data, size_t n) {
    out_.WriteBuffer(data, static_cast<int64_t>(n));
    crc_ = zlb::FastCRC32(crc_, data, n);
    stats_.bytesOut += static_cast<int64_t>(n);
}

void ArchiveWriter::Add(const EntryInfo& info, rtl::TStream& content) {
    if (finished_) throw rtl::Exception("Archive already finished");
    zlb::TArchiveEntry e{};
    zlb::StringToName(info.fileName, e.FileName);
    zlb::StringToName(info.filePath, e.FilePath);
    e.StoreMode = info.storeMode;
    e.Offset = dataSize_;
    int64_t stored = 0;
    if (info.autoStore && info.storeMode == 0) {
        // Compress first; when that does not pay, rewind both streams and
        // store the content instead.
        const int64_t contentStart = content.Position();
        // All that the first attempt changes is noted here: the output position, the CRC and the
        // byte count. entries_ and dataSize_ are touched only after the choice is made.
        const int64_t outStart = out_.Position();
        const uint32_t crcBefore = crc_;
        const int64_t bytesOutBefore = stats_.bytesOut;
        stored = write(info, content, e, true);
        // A tie is stored as well. Empty content always ends up stored, since even its zlib stream
        // has some bytes.
        if (stored >= e.Size) {
            out_.Seek(outStart, rtl::TSeekOrigin::soBeginning);
            // The plain content is never longer than the attempt it replaces, so without this cut
            // the end of the compressed bytes could stay behind it.
            out_.SetSize(outStart);
            content.Seek(contentStart, rtl::TSeekOrigin::soBeginning);
            crc_ = crcBefore;
            stats_.bytesOut = bytesOutBefore;
            EntryInfo plain = info;
            plain.storeMode = 1;
            e.StoreMode = 1;
            // Reads the same content a second time; report is false so that onRead is not told of
            // these bytes twice.
            stored = write(plain, content, e, false);
        }
    } else {
        stored = write(info, content, e, true);
    }
    dataSize_ += stored;
    e.EncryptedSize = (e.StoreMode == 2 || e.StoreMode == 3) ? stored : 0;
    entries_.push_back(e);
    stats_.files++;
    stats_.bytesIn += e.Size;
}

// Writes the stored bytes of one entry and sets its Size and CRC; returns the
// number of bytes stored.
int64_t ArchiveWriter::write(const EntryInfo& info, rtl::TStream& content, zlb::TArchiveEntry& e,
                             bool report) {
    // Modes other than 0 to 3 fall through both tests and are written raw. Modes 2 and 3 without a
    // cipher are written unenciphered.
    const bool compress = info.storeMode == 0 || info.storeMode == 2;
    const bool encipher = (info.storeMode == 2 || info.storeMode == 3) && info.cipher;

    auto in = std::make_unique<uint8_t[]>(kBlock);
    auto outBuf = std::make_unique<uint8_t[]>(kBlock);
    int64_t size = 0, stored = 0;
    uint32_t crc = 0;
    auto emit = [&](uint8_t* p, size_t n) {
        // stored is still the count before this block, which is the offset the cipher expects.
        if (encipher) info.cipher(p, n, static_cast<uint64_t>(stored));
        put(p, n);
        stored += static_cast<int64_t>(n);
    };

    z_stream z{};
    if (compress && deflateInit(&z, info.level) != Z_OK) throw rtl::Exception("Compression failed");
    // Frees zlib's state however the function is left, also when a read, the cipher or a write
    // throws. Uncompressed entries never initialised it, hence the flag.
    struct End {
        z_stream* z;
        bool on;
        ~End() {
            if (on) deflateEnd(z);
        }
    } end{&z, compress};

    for (;;) {
        int64_t n = content.Read(in.get(), kBlock);
        if (n > 0) {
            // Has to come before emit: in mode 3 the cipher works in this same buffer, and the
            // entry's CRC is that of the plain content.
            crc = zlb::FastCRC32(crc, in.get(), static_cast<size_t>(n));
            size += n;
            if (report && opt_.onRead) opt_.onRead(n);
        }
        if (!compress) {
            if (n <= 0) break;
            emit(in.get(), static_cast<size_t>(n));
            continue;
        }
        z.next_in = in.get();
        z.avail_in = static_cast<uInt>(n > 0 ? n : 0);
        // The end of the content is passed on as an empty block with Z_FINISH, which makes deflate
        // give out what it still holds.
        const int flush = n <= 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A full output buffer means deflate may have more to give, so it is called again; when
        // finishing, the loop goes on until the stream's end. Only Z_STREAM_ERROR is a failure:
        // Z_BUF_ERROR just says that a call had nothing left to do.
        do {
            z.next_out = outBuf.get();
            z.avail_out = kBlock;
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) throw rtl::Exception("Compression failed");
            emit(outBuf.get(), kBlock - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (n <= 0) break;
    }
    e.Size = size;
    e.CRC = crc;
    return stored;
}

void ArchiveWriter::Add(const EntryInfo& info, const std::string& content) {
    rtl::TMemoryStream m;
    m.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    // Add reads from the current position, which is at the end after writing.
    m.SetPosition(0);
    Add(info, m);
}

// Only the names are taken from info; its storeMode, level, cipher and autoStore are not looked
// at. For modes 2 and 3 the bytes must already be enciphered.
void ArchiveWriter::AddPrepared(const EntryInfo& info, uint8_t storeMode, const uint8_t* stored,
                                size_t n, int64_t size, uint32_t crc) {
    if (finished_) throw rtl::Exception("Archive already finished");
    zlb::TArchiveEntry e{};
    zlb::StringToName(info.fileName, e.FileName);
    zlb::StringToName(info.filePath, e.FilePath);
    e.StoreMode = storeMode;
    e.Offset = dataSize_;
    e.Size = size;
    e.CRC = crc;
    if (size > 0 && opt_.onRead) opt_.onRead(size);
    put(stored, n);
    dataSize_ += static_cast<int64_t>(n);
    e.EncryptedSize = (storeMode == 2 || storeMode == 3) ? static_cast<int64_t>(n) : 0;
    entries_.push_back(e);
    stats_.files++;
    stats_.bytesIn += size;
}

void ArchiveWriter::Finish() {
    // A second call does nothing, so the catalog is written only once.
    if (finished_) return;
    finished_ = true;
    const bool v1 = opt_.version == 1;
    const size_t recSize = v1 ? zlb::kEntrySizeV1 : zlb::kEntrySizeV2;
    std::string catalog(entries_.size() * recSize, '\0');
    for (size_t i = 0; i < entries_.size(); ++i) {
        // A copy, so what editEntry changes reaches the catalog but not Entries().
        zlb::TArchiveEntry e = entries_[i];
        if (opt_.editEntry) opt_.editEntry(e, static_cast<int>(i));
        auto* p = reinterpret_cast<uint8_t*>(catalog.data() + i * recSize);
        if (v1) {
            zlb::TArchiveEntryV1 r{};
            r.FileName = e.FileName;
            r.FilePath = e.FilePath;
            r.Size = static_cast<int32_t>(e.Size);
            r.ReservedValue = static_cast<int32_t>(e.ReservedValue);
            r.Offset = static_cast<int32_t>(e.Offset);
            r.CRC = e.CRC;
            r.StoreMode = e.StoreMode;
            r.ReservedByte = e.ReservedByte;
            zlb::EncodeEntryV1(r, p);
        } else {
            zlb::EncodeEntry(e, p);
        }
    }
    if (opt_.compressedCatalog) catalog = deflateAll(catalog, opt_.catalogLevel);
    // Runs before put and before the trailer is filled, so the CRC and CatalogSize match the
    // edited bytes.
    if (opt_.editCatalog) opt_.editCatalog(catalog);
    put(catalog.data(), catalog.size());

    zlb::TArchiveTrailer t{};
    // Taken after the catalog was put, so it covers the data and the catalog.
    t.ArchiveCRC = crc_;
    t.EntryCount = static_cast<int32_t>(entries_.size());
    t.Version = opt_.version;
    t.CatalogSize = static_cast<int32_t>(catalog.size());
    t.DataSize = dataSize_;
    t.CatalogCompressed = opt_.compressedCatalog ? 1 : 0;
    if (opt_.editTrailer) opt_.editTrailer(t);
    uint8_t raw[zlb::kTrailerSize] = {};
    if (v1) {
        zlb::TArchiveTrailerV1 r{};
        r.ArchiveCRC = t.ArchiveCRC;
        r.EntryCount = t.EntryCount;
        r.Version = t.Version;
        r.CatalogSize = t.CatalogSize;
        r.DataSize = static_cast<int32_t>(t.DataSize);
        r.CatalogCompressed = t.CatalogCompressed;
        zlb::EncodeTrailerV1(r, raw);
    } else {
        zlb::EncodeTrailer(t, raw);
    }
    // The trailer holds the CRC and so cannot be counted in it; it bypasses put, and its size is
    // added to bytesOut by hand.
    out_.WriteBuffer(raw, sizeof raw);
    stats_.bytesOut += sizeof raw;
}

// All entries get the same cipher, but write uses it in modes 2 and 3 only. autoStore stays off,
// so an entry keeps the mode the test asked for even when compressing makes it larger.
std::string BuildArchive(const std::vector<TestEntry>& entries, const ArchiveOptions& options,
                         const std::string& password) {
    rtl::TMemoryStream m;
    ArchiveWriter w(m, options);
    for (const auto& te : entries) {
        EntryInfo info;
        info.fileName = te.fileName;
        info.filePath = te.filePath;
        info.storeMode = te.storeMode;
        info.cipher = XorCipher(password);
        w.Add(info, te.content);
    }
    w.Finish();
    return std::string(m.Data().begin(), m.Data().end());
}

} // namespace zlbw
