// The archive format's basics: CRC-32 against zlib's, StreamCRC32 over a range, the records read
// field by field, and where the writer lays out data, catalog and trailer in both versions.
#include "TestUtil.h"
#include "archive/ZLIBArchiveGlobals2.h"
#include "rtl/InflateStream.h"
#include "tools/writer/ArchiveWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace zlb;

TEST(CRC32, TableIsTheStandardReflectedOne) {
    const uint32_t* t = CRC32Table();
    // Fixed values anchor the table, and the loop then derives each entry bit by bit. For index
    // 128, seven shifts leave 1 and the eighth step gives 0xEDB88320.
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], 0x77073096u);
    EXPECT_EQ(t[255], 0x2D02EF8Du);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ASSERT_EQ(t[i], c) << i;
    }
}

TEST(CRC32, AgreesWithZlibAtEveryLengthAndAlignment) {
    const std::string data = qvtest::Noise(3000, 11);
    // Seventeen offsets shift the start through different alignments. The lengths grow by a third
    // plus one (0, 1, 2, 3, 5, 7, 10, 14, 19), dense where short tails matter and sparse later to
    // keep the test quick.
    for (size_t off = 0; off < 17; ++off)
        for (size_t len = 0; len + off <= data.size(); len += 1 + len / 3) {
            auto p = reinterpret_cast<const Bytef*>(data.data() + off);
            ASSERT_EQ(UpdateCRC32(0, p, len), crc32(0, p, static_cast<uInt>(len)))
                << off << " " << len;
        }
}

TEST(StreamCRC32, ChecksumsTheRangeAndRestoresThePosition) {
    rtl::TMemoryStream m;
    qvtest::Fill(m, "xx123456789trailer");
    m.SetPosition(5);
    // The arguments are the bytes to skip at the start and those to leave out at the end. Skipping
    // "xx" and "trailer" leaves "123456789", whose CRC-32 is the well-known check value CBF43926.
    EXPECT_EQ(StreamCRC32(m, 2, 7), 0xCBF43926u);
    // The position was moved to 5, away from both ends of the range, so that restoring it can be
    // seen.
    EXPECT_EQ(m.Position(), 5);

    const std::string big = qvtest::Noise(300000, 5); // several read blocks
    qvtest::Fill(m, big);
    EXPECT_EQ(StreamCRC32(m, 0, 0),
              crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
    EXPECT_EQ(m.Position(), 0);
}

TEST(StreamCRC32, AnEmptyRangeIsZeroAndReadsNothing) {
    // With nine bytes, the first three pairs leave exactly nothing, as 5 + 4 = 9. The last two
    // reach past the end, where the computed length is negative and must count as empty too.
    for (auto [start, trailing] : {std::pair{9, 0}, {0, 9}, {5, 4}, {20, 0}, {4, 20}}) {
        qvtest::AwkwardStream s("123456789", 4096);
        s.Seek(3, rtl::TSeekOrigin::soBeginning);
        EXPECT_EQ(StreamCRC32(s, start, trailing), 0u) << start << "," << trailing;
        EXPECT_EQ(s.reads, 0);
        EXPECT_EQ(s.Position(), 3);
    }
}

TEST(StreamCRC32, ShortReadsStillCoverTheRange) {
    // A source that hands out a few bytes at a time gives the same checksum.
    const std::string data = qvtest::Noise(30000, 9);
    qvtest::AwkwardStream s(data, 7);
    // A short read is not the end of the data, so reading has to go on until the range is covered:
    // 30000 - 100 - 36 = 29864 bytes.
    EXPECT_EQ(StreamCRC32(s, 100, 36), crc32(0, reinterpret_cast<const Bytef*>(data.data() + 100),
                                             static_cast<uInt>(data.size() - 136)));
}

TEST(Records, DecodeReadsEachFieldAtItsOffsetLittleEndian) {
    uint8_t t[36];
    // Each byte holds its offset plus one, so a decoded value shows where it was read.
    // CatalogCompressed is 25, hence it sits at offset 24.
    for (int i = 0; i < 36; ++i)
        t[i] = static_cast<uint8_t>(i + 1);
    TArchiveTrailer tr = DecodeTrailer(t);
    EXPECT_EQ(tr.ArchiveCRC, 0x04030201u);
    EXPECT_EQ(tr.EntryCount, 0x08070605);
    EXPECT_EQ(tr.Version, 0x0C0B0A09);
    EXPECT_EQ(tr.CatalogSize, 0x100F0E0D);
    EXPECT_EQ(tr.DataSize, 0x1817161514131211LL);
    EXPECT_EQ(tr.CatalogCompressed, 25);
    EXPECT_EQ(tr.ReservedByte, 26);
    EXPECT_EQ(tr.Reserved[9], 36);
    uint8_t back[36];
    EncodeTrailer(tr, back);
    // Encoding must give back the reserved bytes as well, not just the fields with a meaning.
    EXPECT_EQ(0, memcmp(back, t, 36));

    TArchiveTrailerV1 v1 = DecodeTrailerV1(t);
    // In version 1 the data size takes four bytes instead of eight, which moves the flag after it
    // from offset 24 to 20.
    EXPECT_EQ(v1.DataSize, 0x14131211);
    EXPECT_EQ(v1.CatalogCompressed, 21);

    uint8_t e[550];
    for (int i = 0; i < 550; ++i)
        e[i] = static_cast<uint8_t>(i * 7);
    // The first byte is the length of the name, so just the next three bytes, 07 0E 15, belong to
    // it.
    e[0] = 3;
    TArchiveEntry en = DecodeEntry(e);
    // Size starts at offset 512, where 512 * 7 ends in the byte 00, followed by 07, 0E and so on.
    EXPECT_EQ(en.Size, 0x312A231C150E0700LL);
    EXPECT_EQ(en.Offset, static_cast<int64_t>(0xD9D2CBC4BDB6AFA8ULL));
    EXPECT_EQ(en.CRC, 0xF5EEE7E0u);
    EXPECT_EQ(en.StoreMode, 252);
    EXPECT_EQ(NameToString(en.FileName), std::string("\x07\x0e\x15", 3));
    uint8_t eback[550];
    EncodeEntry(en, eback);
    // All 550 bytes must survive, including the name characters beyond the length of three.
    EXPECT_EQ(0, memcmp(eback, e, 550));
}

TEST(Records, Version1ConvertsWithSignExtensionAndNoEncryptedSize) {
    TArchiveEntryV1 v1{};
    StringToName("a.txt", v1.FileName);
    memset(v1.FileName.Chars + 5, 'Z', 250); // not significant
    StringToName("sub\\", v1.FilePath);
    // Negative values show that the 32-bit fields are widened with their sign; without it -2 would
    // become 4294967294.
    v1.Size = -2;
    v1.ReservedValue = -1;
    v1.Offset = INT32_MIN;
    v1.CRC = 0xDEADBEEF;
    v1.StoreMode = 3;
    v1.ReservedByte = 9;
    TArchiveEntry e = ConvertEntry(v1);
    EXPECT_EQ(NameToString(e.FileName), "a.txt");
    // The Z filler beyond the name's length must not be carried over.
    EXPECT_EQ(e.FileName.Chars[5], 0);
    EXPECT_EQ(NameToString(e.FilePath), "sub\\");
    EXPECT_EQ(e.Size, -2);
    EXPECT_EQ(e.ReservedValue, -1);
    EXPECT_EQ(e.Offset, static_cast<int64_t>(INT32_MIN));
    EXPECT_EQ(e.EncryptedSize, 0);
    EXPECT_EQ(e.CRC, 0xDEADBEEFu);
    EXPECT_EQ(e.StoreMode, 3);
    EXPECT_EQ(e.ReservedByte, 9);

    TArchiveTrailerV1 t1{};
    t1.ArchiveCRC = 1;
    t1.EntryCount = 2;
    t1.Version = 1;
    t1.CatalogSize = 4;
    t1.DataSize = -5;
    t1.CatalogCompressed = 7;
    // Version 1's reserved bytes are set to FF to show that conversion leaves zeros instead of
    // copying them.
    memset(t1.Reserved, 0xFF, sizeof t1.Reserved);
    TArchiveTrailer t = ConvertTrailer(t1);
    EXPECT_EQ(t.DataSize, -5);
    EXPECT_EQ(t.Version, 1);
    EXPECT_EQ(t.CatalogCompressed, 7);
    EXPECT_EQ(t.ReservedByte, 0);
    for (uint8_t b : t.Reserved)
        EXPECT_EQ(b, 0);
}

// The writer lays an archive out as the format says; read it back by hand.
TEST(Writer, LaysOutTrailerCatalogAndDataForBothVersions) {
    for (int version : {1, 2})
        for (bool compressed : {false, true}) {
            zlbw::ArchiveOptions o;
            o.version = version;
            o.compressedCatalog = compressed;
            // Eight bytes ahead of the archive make its start differ from the start of the file,
            // so mixing up the two would be noticed.
            o.leadingBytes = "MZ-stub-";
            std::string a = zlbw::BuildArchive(
                {{"a.txt", "hello hello hello", 0, "p\\"}, {"b.bin", "raw", 1, ""}}, o);
            auto* b = reinterpret_cast<const uint8_t*>(a.data());
            // The trailer takes the last 36 bytes in both versions. Converting version 1 lets the
            // checks below work on one type.
            TArchiveTrailer t = version == 2 ? DecodeTrailer(b + a.size() - 36)
                                             : ConvertTrailer(DecodeTrailerV1(b + a.size() - 36));
            SCOPED_TRACE(testing::Message() << version << compressed);
            EXPECT_EQ(t.Version, version);
            EXPECT_EQ(t.EntryCount, 2);
            EXPECT_EQ(t.CatalogCompressed != 0, compressed);
            // The start of the archive is not recorded; it follows from the sizes, counting back
            // from the end: trailer, catalog, data.
            int64_t base = static_cast<int64_t>(a.size()) - 36 - t.CatalogSize - t.DataSize;
            EXPECT_EQ(base, 8);
            rtl::TMemoryStream m;
            qvtest::Fill(m, a);
            // The checksum covers data and catalog, leaving out the bytes in front and the trailer
            // that holds it.
            EXPECT_EQ(StreamCRC32(m, base, 36), t.ArchiveCRC);

            const int rec = version == 2 ? 550 : 532;
            std::string cat(2 * rec, '\0');
            // The catalog begins right after the data, whether it is compressed or not.
            m.SetPosition(base + t.DataSize);
            if (compressed) {
                rtl::TInflateStream in(m);
                ASSERT_EQ(in.Read(cat.data(), 2 * rec), 2 * rec);
            } else {
                m.ReadBuffer(cat.data(), 2 * rec);
            }
            auto entry = [&](int i) {
                auto* p = reinterpret_cast<const uint8_t*>(cat.data() + i * rec);
                return version == 2 ? DecodeEntry(p) : ConvertEntry(DecodeEntryV1(p));
            };
            TArchiveEntry e0 = entry(0), e1 = entry(1);
            EXPECT_EQ(NameToString(e0.FileName), "a.txt");
            EXPECT_EQ(NameToString(e0.FilePath), "p\\");
            // Size counts the 17 original characters, although this entry is compressed.
            EXPECT_EQ(e0.Size, 17);
            EXPECT_EQ(e0.Offset, 0);
            EXPECT_EQ(e0.CRC, crc32(0, reinterpret_cast<const Bytef*>("hello hello hello"), 17));
            EXPECT_EQ(e1.StoreMode, 1);
            EXPECT_EQ(e1.Size, 3);
            // Offsets count from the start of the archive, so base has to be added to find the
            // bytes in the file.
            EXPECT_EQ(a.substr(static_cast<size_t>(base + e1.Offset), 3), "raw");
        }
}
