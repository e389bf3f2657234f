// SHA-256 and ECDSA P-256 through the platform's backend, and the form of
// Update.sig and of the trusted keys.
#include "rtl/Crypto.h"
#include "rtl/Exception.h"
#include "updateformat/UpdateSignature.h"

#include <gtest/gtest.h>

using rtl::TBytes;

namespace {

// A literal passed here ends at its first NUL. Bytes such as 0xFF keep their value in the
// conversion.
TBytes Bytes(std::string_view s) {
    return TBytes(s.begin(), s.end());
}

} // namespace

TEST(Sha256, KnownDigestsWholeAndInPieces) {
    // The third text has 56 bytes: with the end mark and the 8-byte length of SHA-256 it no longer
    // fits one block of 64, so the padding runs into a second.
    struct {
        std::string data, hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upd::HexDigest(rtl::TSha256::Of(c.data)), c.hex) << c.data.size();
        rtl::TSha256 h;
        // 4097 is 64 * 64 + 1, so the pieces begin at shifting places within a block. The million
        // bytes take 245 pieces, the last of 332. The empty text never calls Update, so Final must
        // work without it.
        for (size_t i = 0; i < c.data.size(); i += 4097)
            h.Update(c.data.data() + i, std::min<size_t>(4097, c.data.size() - i));
        EXPECT_EQ(upd::HexDigest(h.Final()), c.hex);
    }
}

TEST(P256, SignatureVerifiesOnlyForItsKeyAndDigest) {
    const rtl::TP256Key key = rtl::TP256Key::Generate(), other = rtl::TP256Key::Generate();
    const TBytes pub = key.PublicKey();
    // An uncompressed point: the byte 4, then X and Y of 32 bytes each.
    ASSERT_EQ(pub.size(), 65u);
    EXPECT_EQ(pub[0], 4);
    EXPECT_NE(pub, other.PublicKey());
    const auto digest = rtl::TSha256::Of("QVSIG1\n");
    const TBytes sig = key.Sign(digest);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(rtl::VerifyP256(pub, digest, sig));
    EXPECT_FALSE(rtl::VerifyP256(other.PublicKey(), digest, sig));
    // One CR more gives another digest, so a signature holds for one form of line ends.
    EXPECT_FALSE(rtl::VerifyP256(pub, rtl::TSha256::Of("QVSIG1\r\n"), sig));
    // The first and last byte of r, then of s, each 32 bytes long.
    for (size_t i : {0u, 31u, 32u, 63u}) {
        TBytes bad = sig;
        bad[i] ^= 0x01;
        EXPECT_FALSE(rtl::VerifyP256(pub, digest, bad)) << i;
    }
    EXPECT_FALSE(rtl::VerifyP256(pub, digest, TBytes(sig.begin(), sig.end() - 1)));
    EXPECT_FALSE(rtl::VerifyP256(pub, digest, TBytes(64, 0)));
    // A point off the curve, and points of the wrong form, are no keys.
    TBytes offCurve = pub;
    offCurve[64] ^= 0x01;
    EXPECT_FALSE(rtl::VerifyP256(offCurve, digest, sig));
    // A correct encoding of the same point, 33 bytes led by 2 or 3 for an even or odd Y, yet
    // refused: a key has to come in the 65-byte form.
    TBytes compressed(pub.begin(), pub.begin() + 33);
    compressed[0] = 2 + (pub[64] & 1);
    EXPECT_FALSE(rtl::VerifyP256(compressed, digest, sig));
    EXPECT_FALSE(rtl::VerifyP256(TBytes(65, 0), digest, sig));
}

TEST(P256, KeyPairSurvivesItsBytes) {
    const rtl::TP256Key key = rtl::TP256Key::Generate();
    const rtl::TP256Key copy = rtl::TP256Key::FromKeyPair(key.PrivateScalar(), key.PublicKey());
    EXPECT_EQ(copy.PublicKey(), key.PublicKey());
    const auto digest = rtl::TSha256::Of("x");
    // The copy signs and the original's public key verifies, so the private scalar came across
    // too.
    EXPECT_TRUE(rtl::VerifyP256(key.PublicKey(), digest, copy.Sign(digest)));
    EXPECT_THROW(rtl::TP256Key::FromKeyPair(TBytes(31, 1), key.PublicKey()), rtl::Exception);
}

TEST(Base64, CanonicalTextOnly) {
    struct {
        const char* bytes;
        const char* text;
    } known[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"\xff\xfe", "//4="}};
    for (const auto& k : known) {
        EXPECT_EQ(upd::Base64Encode(Bytes(k.bytes)), k.text);
        // The 9 shows that success replaces the old contents instead of adding to them, and in the
        // loop below that a refusal leaves them alone.
        TBytes out{9};
        EXPECT_TRUE(upd::Base64Decode(k.text, out)) << k.text;
        EXPECT_EQ(out, Bytes(k.bytes));
    }
    // "Zh==" and "Zm9=" would give the same bytes as "Zg==" and "Zm8=", but have bits set behind
    // the last whole byte: h is 33, binary 100001, and its last four bits must be 0. Refusing them
    // leaves one text for each byte string.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "=Zg=", "Zg==Zg==", "Zm 9v",
                            "Zm9v\n", "Zm-v", "Zm9v=", "Zg=a"}) {
        TBytes out{9};
        EXPECT_FALSE(upd::Base64Decode(bad, out)) << bad;
        EXPECT_EQ(out, TBytes{9}) << bad;
    }
}

TEST(UpdateSignatureForm, WhatIsWrittenIsReadBack) {
    const auto control = rtl::TSha256::Of("control"), data = rtl::TSha256::Of("data");
    // Any 64 bytes will do, as parsing checks the form and does not verify the signature.
    const TBytes signature(64, 0xA5);
    const std::string lines = upd::SignedLines(control, data);
    EXPECT_EQ(lines, "QVSIG1\nControlFile.ini " + upd::HexDigest(control) + "\nUpdate.dat " +
                         upd::HexDigest(data) + "\n");
    upd::TUpdateSignature sig;
    ASSERT_EQ(upd::ParseUpdateSignature(upd::SignatureFile(lines, signature), sig), "");
    EXPECT_EQ(sig.Control, control);
    EXPECT_EQ(sig.Data, data);
    EXPECT_EQ(sig.Signature, signature);
    EXPECT_EQ(sig.SignedLines, lines);
}

TEST(UpdateSignatureForm, EveryOtherFormIsRefused) {
    const std::string h1 = upd::HexDigest(rtl::TSha256::Of("control"));
    const std::string h2 = upd::HexDigest(rtl::TSha256::Of("data"));
    // 64 bytes make 88 characters, the last two of them padding; the cases cut at 84 and 86 rely
    // on this.
    const std::string sig = upd::Base64Encode(TBytes(64, 0x5A));
    const std::string l1 = "QVSIG1\n", l2 = "ControlFile.ini " + h1 + "\n",
                      l3 = "Update.dat " + h2 + "\n", l4 = "sig " + sig + "\n";
    std::string upper = h1;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 65 bytes also make 88 characters, so the signature that is too long has the right length as
    // text and differs only once decoded.
    struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no LF at the end", l1 + l2 + l3 + "sig " + sig},
        {"CRLF line ends",
         "QVSIG1\r\nControlFile.ini " + h1 + "\r\nUpdate.dat " + h2 + "\r\nsig " + sig + "\r\n"},
        {"a line added", l1 + l2 + l3 + l4 + "extra\n"},
        {"an empty line added", l1 + l2 + l3 + l4 + "\n"},
        {"a line missing", l1 + l2 + l4},
        {"lines reordered", l1 + l3 + l2 + l4},
        {"signature first", l4 + l1 + l2 + l3},
        {"another header", "QVSIG2\n" + l2 + l3 + l4},
        {"header in lower case", "qvsig1\n" + l2 + l3 + l4},
        {"blank after the header", "QVSIG1 \n" + l2 + l3 + l4},
        {"upper-case hex", l1 + "ControlFile.ini " + upper + "\n" + l3 + l4},
        {"short digest", l1 + "ControlFile.ini " + h1.substr(1) + "\n" + l3 + l4},
        {"long digest", l1 + "ControlFile.ini " + h1 + "0\n" + l3 + l4},
        {"two blanks", l1 + "ControlFile.ini  " + h1 + "\n" + l3 + l4},
        {"tab for the blank", l1 + "ControlFile.ini\t" + h1 + "\n" + l3 + l4},
        {"file name in another case", l1 + "controlfile.ini " + h1 + "\n" + l3 + l4},
        {"trailing blank", l1 + l2 + "Update.dat " + h2 + " \n" + l4},
        {"signature too short", l1 + l2 + l3 + "sig " + upd::Base64Encode(TBytes(63, 1)) + "\n"},
        {"signature too long", l1 + l2 + l3 + "sig " + upd::Base64Encode(TBytes(65, 1)) + "\n"},
        {"signature not base64", l1 + l2 + l3 + "sig " + sig.substr(0, 84) + "!!==\n"},
        {"signature without padding", l1 + l2 + l3 + "sig " + sig.substr(0, 86) + "\n"},
        {"NUL inside", l1 + l2 + l3 + l4 + std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        upd::TUpdateSignature out;
        const std::string why = upd::ParseUpdateSignature(c.text, out);
        EXPECT_NE(why, "") << c.what;
        // A refusal leaves no signed lines behind that a caller could take for accepted ones.
        EXPECT_TRUE(out.SignedLines.empty()) << c.what;
    }
    // The unchanged four lines pass, so the refusals above come from the changes.
    upd::TUpdateSignature out;
    EXPECT_EQ(upd::ParseUpdateSignature(l1 + l2 + l3 + l4, out), "");
}

TEST(UpdateKeys, BlanksAndSemicolonsSeparateWellFormedKeys) {
    // The 65 bytes of a key give 88 characters ending in one =, so a + b has padding in its middle
    // and is not base64.
    const std::string a = upd::Base64Encode(rtl::TP256Key::Generate().PublicKey());
    const std::string b = upd::Base64Encode(rtl::TP256Key::Generate().PublicKey());
    // Valid base64 is not enough: 40 characters decode to 30 bytes, TBytes(64, 4) is one byte
    // short, and TBytes(65, 3) lacks the leading 4. One such key refuses the whole value, even
    // beside a good one.
    struct {
        std::string value;
        size_t keys; // SIZE_MAX: refused
    } cases[] = {
        {"", 0},
        {"  ; ;", 0},
        {a, 1},
        {a + ";" + b, 2},
        {" " + a + " ;\t" + b + "; ", 2},
        {a + " " + a.substr(0, 40), SIZE_MAX},
        {a + b, SIZE_MAX},
        {a + "," + b, SIZE_MAX},
        {upd::Base64Encode(TBytes(64, 4)), SIZE_MAX},
        {upd::Base64Encode(TBytes(65, 3)), SIZE_MAX},
        {"not-a-key", SIZE_MAX},
    };
    for (const auto& c : cases) {
        // Starts with one entry, so the count shows that old keys are replaced; an empty value
        // must leave 0.
        std::vector<TBytes> keys{TBytes{1}};
        const std::string why = upd::ParseUpdateKeys(c.value, keys);
        if (c.keys == SIZE_MAX) {
            EXPECT_NE(why, "") << c.value;
        } else {
            EXPECT_EQ(why, "") << c.value;
            EXPECT_EQ(keys.size(), c.keys) << c.value;
        }
    }
    // Keys keep the order of the text: a comes second and is found at index 1.
    std::vector<TBytes> keys;
    ASSERT_EQ(upd::ParseUpdateKeys(b + ";" + a, keys), "");
    TBytes decoded;
    ASSERT_TRUE(upd::Base64Decode(a, decoded));
    EXPECT_EQ(keys.at(1), decoded);
}
