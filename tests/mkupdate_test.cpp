// mkupdate: the update files it writes and the names it refuses, signing and its keys, updates
// made --since a manifest, names in a code page, and changed files carried as patches.
#include "PatchUtil.h"
#include "TestUtil.h"
#include "archive/ZLIBArchive2.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/NameCase.h"
#include "tools/mkupdate/MakeUpdate.h"
#include "tools/mkupdate/Signing.h"
#include "tools/writer/ArchiveWriter.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdateFiles.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdatePatch.h"
#include "updateformat/UpdateSignature.h"
#include "updater/Transaction.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mkupdate;

TEST(MkUpdate, RefusesNamesWindowsCannotHold) {
    struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"Quorvel.exe", true},  {"a b.txt", true},    {"a:b", false},  {"a?b", false},
        {"a*b", false},         {"a|b", false},       {"a\"b", false}, {"a<b", false},
        {"x\\y", false},        {"tab\there", false}, {"dot.", false}, {"space ", false},
        {"CON", false},         {"nul.txt", false},   {"com1", false}, {"console", true},
        {"zażółć", false},      {"", false},          {"..", false},   {"CONIN$", false},
        {"conout$.log", false}, {"con .txt", false},  {"lpt9", false}, {"com10", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zlbw::CheckWindowsName(c.name).empty(), c.ok) << c.name;
    EXPECT_FALSE(zlbw::CheckWindowsName(std::string(256, 'a')).empty());
}

TEST(MkUpdate, SameNamesInDifferentFoldersGetDistinctEntries) {
    std::vector<StagedFile> files = {
        {"", "Other\\Settings.ini", "", 0, ""},
        {"", "System\\Config\\settings.ini", "", 0, ""},
        {"", "System\\Settings.ini", "", 0, ""},
        {"", "Docs\\Files.ini", "", 0, ""},
        {"", "Settings~2.ini", "", 0, ""},
        {"", "README", "", 0, ""},
        {"", "x\\README", "", 0, ""},
        {"", "Docs\\Update.sig", "", 0, ""},
    };
    AssignEntryNames(files);
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.entryName);
    EXPECT_EQ(names, (std::vector<std::string>{"Settings.ini", "settings~2.ini", "Settings~3.ini",
                                               "Files~2~.ini", "Settings~2~2.ini", "README",
                                               "README~2~", "Update~2~.sig"}));
}

TEST(MkUpdate, WritesTheThreeUpdateFiles) {
    qvtest::TempDir dir;
    rtl::ForceDirectories(dir / "stage\\System\\Config");
    rtl::ForceDirectories(dir / "stage\\Plugins\\new");
    qvtest::WriteFile(dir / "stage\\Quorvel.exe", "exe");
    qvtest::WriteFile(dir / "stage\\System\\Config\\Settings.ini", std::string(5000, 'x'));
    qvtest::WriteFile(dir / "stage\\Plugins\\new\\Settings.ini", qvtest::Noise(3000, 1));
    Options o;
    o.staging = rtl::NativePath(dir / "stage");
    o.out = rtl::NativePath(dir / "out");
    o.version = "4.1";
    o.versionText = "4.1.0.0";
    Summary s = MakeUpdate(o);
    EXPECT_EQ(s.files, 3);
    EXPECT_EQ(s.bytesIn, 8003);
    EXPECT_EQ(qvtest::ReadFile(dir / "out\\Files.ini"),
              "[Settings.ini]\r\nMoveTo=Plugins\\new\\Settings.ini\r\n\r\n"
              "[Quorvel.exe]\r\nMoveTo=Quorvel.exe\r\n\r\n"
              "[Settings~2.ini]\r\nMoveTo=System\\Config\\Settings.ini\r\n\r\n");
    EXPECT_EQ(qvtest::ReadFile(dir / "out\\ControlFile.ini"),
              "[version]\r\nthis=4.1\r\nThisText=4.1.0.0\r\n");
    EXPECT_EQ(s.bytesOut, static_cast<int64_t>(qvtest::ReadFile(dir / "out\\Update.dat").size()));
}

TEST(MkUpdate, RefusesWhatTheUpdaterCouldNotInstallAndLeavesNothing) {
    qvtest::TempDir dir;
    Options o;
    o.out = rtl::NativePath(dir / "out");
    o.version = "4.1";
    o.versionText = "4.1.0.0";
    o.staging = rtl::NativePath(dir / "missing");
    EXPECT_THROW(MakeUpdate(o), rtl::Exception);
    rtl::ForceDirectories(dir / "empty\\sub");
    o.staging = rtl::NativePath(dir / "empty");
    EXPECT_THROW(MakeUpdate(o), rtl::Exception);
    rtl::ForceDirectories(dir / "bad");
    qvtest::WriteFile(dir / "bad\\a[1].txt", "x");
    o.staging = rtl::NativePath(dir / "bad");
    EXPECT_THROW(MakeUpdate(o), rtl::Exception);
    EXPECT_FALSE(rtl::FileExists(dir / "out\\Update.dat"));
    EXPECT_FALSE(rtl::FileExists(dir / "out\\Files.ini"));
    EXPECT_FALSE(rtl::DirectoryExists(dir / "out"));
    // A link is named as it lies in the folder, not as what it points to.
    rtl::ForceDirectories(dir / "linked\\Data");
    ASSERT_EQ(
        symlink("../../../../etc/passwd", rtl::NativePath(dir / "linked\\Data\\evil").c_str()), 0);
    for (auto read : {+[](const std::string& folder) { CollectStaging(folder); },
                      +[](const std::string& folder) { ListRelease(folder); }}) {
        try {
            read(rtl::NativePath(dir / "linked"));
            ADD_FAILURE() << "a link was taken";
        } catch (const rtl::Exception& e) {
            EXPECT_NE(std::string(e.what()).find("Links are not supported"), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find("passwd"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Data/evil"), std::string::npos) << e.what();
        }
    }
    // Nor is a manifest written into the folder it lists.
    o.staging = rtl::NativePath(dir / "bad");
    EXPECT_THROW(WriteManifest(o.staging, rtl::NativePath(dir / "bad\\m.txt")), rtl::Exception);
    EXPECT_FALSE(rtl::FileExists(dir / "bad\\m.txt"));
}

TEST(MkUpdate, TheSameUpdateForAnyJobsAndTheComponentReadsIt) {
    qvtest::TempDir dir;
    rtl::ForceDirectories(dir / "stage\\Data");
    std::map<std::string, std::string> staged;
    for (int i = 0; i < 12; ++i) {
        // Both sides of a bound of 4096 bytes, text and noise, one empty.
        const size_t size = i == 0 ? 0 : size_t(1500) * static_cast<size_t>(i);
        const std::string name = "Data\\f" + std::to_string(i) + ".dat";
        staged["f" + std::to_string(i) + ".dat"] =
            qvtest::Noise(size, static_cast<uint32_t>(i), i % 3 != 0);
        qvtest::WriteFile(dir / ("stage\\" + name), staged["f" + std::to_string(i) + ".dat"]);
    }
    for (int level : {0, 6, zlbw::MaxLevel()}) {
        std::string first;
        for (int jobs : {1, 2, 5}) {
            SCOPED_TRACE("level " + std::to_string(level) + " jobs " + std::to_string(jobs));
            Options o;
            o.staging = rtl::NativePath(dir / "stage");
            o.out = rtl::NativePath(dir / ("out" + std::to_string(jobs)));
            o.version = "4.1";
            o.versionText = "4.1.0.0";
            o.level = level;
            o.jobs = jobs;
            o.wholeBound = 4096;
            MakeUpdate(o);
            const std::string dat =
                qvtest::ReadFile(dir / ("out" + std::to_string(jobs) + "\\Update.dat"));
            if (first.empty()) {
                first = dat;
                continue;
            }
            EXPECT_TRUE(dat == first);
        }
        zlb::TZLBArc2 arc(nullptr);
        arc.OpenArchive(dir / "out1\\Update.dat");
        arc.SetVerifyFileCRC(true);
        std::vector<std::string> errors;
        arc.OnErrorLogged = [&](const std::string& m) { errors.push_back(m); };
        arc.ExtractAll(dir / ("back" + std::to_string(level) + "\\"));
        EXPECT_TRUE(errors.empty());
        for (const auto& [name, content] : staged)
            EXPECT_EQ(qvtest::ReadFile(dir / ("back" + std::to_string(level) + "\\" + name)),
                      content)
                << name;
    }
}

namespace {

// Runs a command of the host's shell; true when it succeeded.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// r || s from the DER ECDSA-Sig-Value that the openssl tool writes, and back.
rtl::TBytes RawSignature(const std::string& der) {
    rtl::TBytes out;
    size_t p = 2;
    for (int i = 0; i < 2; ++i) {
        if (p + 2 > der.size() || der[p] != 0x02) return {};
        size_t n = static_cast<uint8_t>(der[p + 1]);
        std::string v = der.substr(p + 2, n);
        p += 2 + n;
        while (v.size() > 32 && v[0] == '\0')
            v.erase(0, 1);
        v.insert(0, 32 - v.size(), '\0');
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}
std::string DerSignature(const rtl::TBytes& raw) {
    std::string body;
    for (size_t half : {0u, 32u}) {
        std::string v(raw.begin() + static_cast<std::ptrdiff_t>(half),
                      raw.begin() + static_cast<std::ptrdiff_t>(half) + 32);
        while (v.size() > 1 && v[0] == '\0' && !(static_cast<uint8_t>(v[1]) & 0x80))
            v.erase(0, 1);
        if (static_cast<uint8_t>(v[0]) & 0x80) v.insert(0, 1, '\0');
        body += '\x02' + std::string(1, static_cast<char>(v.size())) + v;
    }
    return '\x30' + std::string(1, static_cast<char>(body.size())) + body;
}

// The public point of a PEM key file, as the openssl tool sees it.
rtl::TBytes OpensslPublicPoint(const qvtest::TempDir& dir, const std::string& keyFile) {
    EXPECT_TRUE(Shell("openssl pkey -in '" + keyFile + "' -pubout -outform DER -out '" +
                      rtl::NativePath(dir / "pub.der") + "'"));
    const std::string der = qvtest::ReadFile(dir / "pub.der");
    return der.size() < 65 ? rtl::TBytes{} : rtl::TBytes(der.end() - 65, der.end());
}

} // namespace

TEST(MkUpdateSigning, KeygenSignVerifyRoundTrip) {
    qvtest::TempDir dir;
    const std::string keyFile = rtl::NativePath(dir / "vendor.pem");
    const std::string pub = Keygen(keyFile);
    // Owner-only from the start, and never replaced.
    struct stat st {};
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string pem = qvtest::ReadFile(dir / "vendor.pem");
    EXPECT_THROW(Keygen(keyFile), rtl::Exception);
    EXPECT_EQ(qvtest::ReadFile(dir / "vendor.pem"), pem);
    // The openssl tool reads the key, and finds the public key that was printed.
    rtl::TBytes point;
    ASSERT_TRUE(upd::Base64Decode(pub, point));
    EXPECT_EQ(OpensslPublicPoint(dir, keyFile), point);

    rtl::ForceDirectories(dir / "stage\\Data");
    rtl::ForceDirectories(dir / "out");
    qvtest::WriteFile(dir / "stage\\Data\\a.txt", "new a");
    qvtest::WriteFile(dir / "stage\\Files.ini", "staged, not the list");
    qvtest::WriteFile(dir / "out\\Files.ini", "left from an earlier update");
    Options o;
    o.staging = rtl::NativePath(dir / "stage");
    o.out = rtl::NativePath(dir / "out");
    o.version = "4.2";
    o.versionText = "4.2.0.0";
    o.signKey = keyFile;
    MakeUpdate(o);

    // The file list travels inside the signed archive, nowhere else.
    EXPECT_FALSE(rtl::FileExists(dir / "out\\Files.ini"));
    zlb::TZLBArc2 arc(nullptr);
    arc.OpenArchive(dir / "out\\Update.dat");
    arc.SetVerifyFileCRC(true);
    arc.ExtractAll(dir / "back\\");
    EXPECT_EQ(qvtest::ReadFile(dir / "back\\Files.ini"),
              "[a.txt]\r\nMoveTo=Data\\a.txt\r\n\r\n[Files~2~.ini]\r\nMoveTo=Files.ini\r\n\r\n");

    upd::TUpdateSignature sig;
    ASSERT_EQ(upd::ParseUpdateSignature(qvtest::ReadFile(dir / "out\\Update.sig"), sig), "");
    EXPECT_EQ(sig.Control, rtl::TSha256::Of(qvtest::ReadFile(dir / "out\\ControlFile.ini")));
    EXPECT_EQ(sig.Data, rtl::TSha256::Of(qvtest::ReadFile(dir / "out\\Update.dat")));
    EXPECT_TRUE(rtl::VerifyP256(point, rtl::TSha256::Of(sig.SignedLines), sig.Signature));
    EXPECT_FALSE(rtl::VerifyP256(rtl::TP256Key::Generate().PublicKey(),
                                 rtl::TSha256::Of(sig.SignedLines), sig.Signature));

    // The openssl tool checks the same signature over the same three lines.
    qvtest::WriteFile(dir / "signed.txt", sig.SignedLines);
    qvtest::WriteFile(dir / "sig.der", DerSignature(sig.Signature));
    ASSERT_TRUE(Shell("openssl pkey -in '" + keyFile + "' -pubout -out '" +
                      rtl::NativePath(dir / "pub.pem") + "'"));
    EXPECT_TRUE(Shell("openssl dgst -sha256 -verify '" + rtl::NativePath(dir / "pub.pem") +
                      "' -signature '" + rtl::NativePath(dir / "sig.der") + "' '" +
                      rtl::NativePath(dir / "signed.txt") + "' >/dev/null"));

    // Unsigned again: no signature of the earlier update is left beside it.
    o.signKey.clear();
    MakeUpdate(o);
    EXPECT_FALSE(rtl::FileExists(dir / "out\\Update.sig"));
    EXPECT_TRUE(rtl::FileExists(dir / "out\\Files.ini"));
}

TEST(MkUpdateSigning, SignatureMadeByTheOpensslToolVerifies) {
    qvtest::TempDir dir;
    const std::string keyFile = rtl::NativePath(dir / "k.pem");
    ASSERT_TRUE(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
                      keyFile + "' 2>/dev/null"));
    const rtl::TBytes point = OpensslPublicPoint(dir, keyFile);
    // Our reader takes the tool's key file and finds the same key.
    EXPECT_EQ(ReadKeyFile(keyFile).PublicKey(), point);

    const std::string lines =
        upd::SignedLines(rtl::TSha256::Of("control"), rtl::TSha256::Of("data"));
    qvtest::WriteFile(dir / "signed.txt", lines);
    ASSERT_TRUE(Shell("openssl dgst -sha256 -sign '" + keyFile + "' -out '" +
                      rtl::NativePath(dir / "sig.der") + "' '" +
                      rtl::NativePath(dir / "signed.txt") + "'"));
    const rtl::TBytes raw = RawSignature(qvtest::ReadFile(dir / "sig.der"));
    ASSERT_EQ(raw.size(), 64u);
    upd::TUpdateSignature sig;
    ASSERT_EQ(upd::ParseUpdateSignature(upd::SignatureFile(lines, raw), sig), "");
    EXPECT_TRUE(rtl::VerifyP256(point, rtl::TSha256::Of(sig.SignedLines), sig.Signature));
    EXPECT_FALSE(rtl::VerifyP256(point, rtl::TSha256::Of(lines + "\n"), sig.Signature));
}

TEST(MkUpdateSigning, KeyFilesThatAreNoP256KeyAreRefused) {
    qvtest::TempDir dir;
    const std::string good = KeyToPem(rtl::TP256Key::Generate()); // what keygen writes, as a base
    ASSERT_TRUE(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out '" +
                      rtl::NativePath(dir / "p384.pem") + "' 2>/dev/null"));
    ASSERT_TRUE(Shell("openssl genpkey -algorithm ED25519 -out '" +
                      rtl::NativePath(dir / "ed.pem") + "' 2>/dev/null"));
    std::string flipped = good;
    flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        "",      good.substr(0, good.size() / 2),    good.substr(0, 28) + good.substr(40),
        flipped, qvtest::ReadFile(dir / "p384.pem"), qvtest::ReadFile(dir / "ed.pem"),
    };
    for (const auto& pem : cases)
        EXPECT_THROW(KeyFromPem(pem), rtl::Exception) << pem;
    EXPECT_NO_THROW(KeyFromPem(good));
}

// What the updater would refuse as a possible short-name alias is refused
// when the update is made.
TEST(MkUpdate, ShortNameShapesAreRefused) {
    qvtest::TempDir dir;
    rtl::ForceDirectories(dir / "stage");
    qvtest::WriteFile(dir / "stage\\CONTRO~1.INI", "x");
    EXPECT_THROW(CollectStaging(rtl::NativePath(dir / "stage")), rtl::Exception);
}

namespace {

// A release or an installation: each file's install-relative name (with
// backslashes) and bytes; a folder as its name ending in a backslash.
using Tree = std::map<std::string, std::string>;

void PutTree(const std::string& root, const Tree& tree) {
    rtl::ForceDirectories(root);
    for (const auto& [name, bytes] : tree) {
        const size_t slash = name.find_last_of('\\');
        if (slash != std::string::npos) rtl::ForceDirectories(root + "\\" + name.substr(0, slash));
        qvtest::WriteFile(root + "\\" + name, bytes);
    }
}

Tree ReadTree(const std::string& root, const std::string& below = "") {
    Tree tree;
    for (const auto& f : rtl::ListFolder(root + "\\" + below)) {
        if (f.name == "." || f.name == "..") continue;
        const std::string name = below + f.name;
        if (f.isDirectory) {
            tree[name + "\\"] = "";
            tree.merge(ReadTree(root, name + "\\"));
        } else {
            tree[name] = qvtest::ReadFile(root + "\\" + name);
        }
    }
    return tree;
}

// The sections of Files.ini as "entry=MoveTo", in their order.
std::vector<std::string> Sections(const std::string& filesIni) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = filesIni.find('[', at)) != std::string::npos;) {
        const size_t close = filesIni.find("]\r\nMoveTo=", at);
        const size_t end = filesIni.find("\r\n", close + 10);
        out.push_back(filesIni.substr(at + 1, close - at - 1) + "=" +
                      filesIni.substr(close + 10, end - close - 10));
        at = end;
    }
    return out;
}

// What the updater does with an unsigned update in OUT, through its own
// planner: the archive unpacked into the update folder with Files.ini beside
// it, then each planned file moved over the installed one.
void InstallThroughPlanner(const std::string& out, const std::string& install) {
    const std::string update = install + "\\System\\UpdateFiles\\";
    rtl::ForceDirectories(update);
    // The INI functions read a file without a byte-order mark in the
    // machine's ANSI code page, as the archive's names are read.
    qvtest::WriteFile(update + "Files.ini", rtl::AnsiToUtf8(qvtest::ReadFile(out + "\\Files.ini")));
    zlb::TZLBArc2 arc(nullptr);
    ASSERT_TRUE(arc.OpenArchive(out + "\\Update.dat"));
    arc.SetVerifyFileCRC(true);
    arc.ExtractAll(update);
    std::vector<std::string> problems;
    const auto plan = upd::PlanFiles(install + "\\", update, problems);
    ASSERT_TRUE(problems.empty()) << problems.front();
    for (const auto& f : plan) {
        const size_t slash = f.Dest.find_last_of('\\');
        const std::string folder =
            install + "\\" + (slash == std::string::npos ? "" : f.Dest.substr(0, slash));
        rtl::ForceDirectories(folder);
        // The installed file as Windows finds it, whatever the case of its
        // name: the new one takes its place under its own spelling.
        for (const auto& old : rtl::ListFolder(folder))
            if (!old.isDirectory && rtl::SameName(old.name, f.Dest.substr(slash + 1)))
                rtl::RemoveFile(folder + "\\" + old.name);
        ASSERT_TRUE(rtl::RenameFile(update + f.Source, install + "\\" + f.Dest)) << f.Dest;
    }
    qvtest::RemoveTree(update);
}

// Files.ini and ControlFile.ini as mkupdate writes them, read back by the
// updater's own reader: every file's place and the version, as they were
// given, however awkward the names and the version's text.
TEST(MkUpdate, TheUpdatersReaderReadsWhatMkupdateWrites) {
    struct Case {
        const char* what;
        Tree stage;
        const char* version;
        const char* text;
        const char* refused; // what mkupdate says instead; "": made
    } cases[] = {
        {"blanks, semicolons, equals signs",
         {{"a b\\c;d.txt", "2"}, {"x=y.ini", "3"}, {"a = b\\x.txt", "5"}, {";comment.txt", "6"}},
         "4",
         "4.0 beta; build=7",
         ""},
        {"one name in three folders, in two cases",
         {{"Settings.ini", "1"}, {"Dane\\settings.INI", "2"}, {"Dane\\x\\SETTINGS.ini", "3"}},
         "10.25",
         "\"4.1\" 'beta'",
         ""},
        {"names that look like the update's own",
         {{"Files.ini.txt", "1"}, {"d\\Update.dat", "2"}, {"d\\e\\Files.ini", "3"}},
         "4.1",
         "[version]",
         ""},
        // A section's name is the file's own name: the INI functions would
        // read it otherwise.
        {"a leading blank", {{" lead.txt", "1"}}, "4", "4", "cannot begin with a space"},
        {"brackets", {{"[br]acket.txt", "1"}}, "4", "4", "hold brackets"},
        // The version's text is recorded as it is written, or not at all.
        {"a quoted version text", {{"a.txt", "1"}}, "4", "\"4.1\"", "enclosed in quotes"},
        {"blanks around the version text",
         {{"a.txt", "1"}},
         "4",
         " 4.1",
         "begin or end with a blank"},
        {"a bracket in a folder's name", {{"a]b\\x.txt", "1"}}, "4", "4", "hold brackets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir dir;
        PutTree(dir / "stage", c.stage);
        Options o;
        o.staging = rtl::NativePath(dir / "stage");
        o.out = rtl::NativePath(dir / "out");
        o.version = c.version;
        o.versionText = c.text;
        std::string made;
        try {
            MakeUpdate(o);
        } catch (const rtl::Exception& e) {
            made = e.what();
        }
        if (*c.refused) {
            EXPECT_NE(made.find(c.refused), std::string::npos) << made;
            EXPECT_FALSE(rtl::DirectoryExists(dir / "out"));
            continue;
        }
        ASSERT_EQ(made, "");
        zlb::TZLBArc2 arc(nullptr);
        ASSERT_TRUE(arc.OpenArchive(dir / "out\\Update.dat"));
        arc.ExtractAll(dir / "back\\");
        Tree read; // place -> the bytes of the entry its section names
        for (const auto& [section, moveTo] : upd::ReadFilesIni(dir / "out\\Files.ini"))
            read[upd::NormalizedPath(moveTo)] = qvtest::ReadFile(dir / ("back\\" + section));
        EXPECT_EQ(read, c.stage);
        const upd::TVersionSection v = upd::ReadVersionSection(dir / "out\\ControlFile.ini");
        EXPECT_EQ(v.This, c.version);
        EXPECT_EQ(v.ThisText, c.text);
    }
}

// An update fits the one release it was made since: a second --since is
// refused, never one of them kept in silence.
TEST(MkUpdateSince, ASecondSinceIsRefused) {
    qvtest::TempDir dir;
    PutTree(dir / "a", {{"x.txt", "1"}});
    PutTree(dir / "b", {{"x.txt", "2"}});
    PutTree(dir / "new", {{"x.txt", "3"}});
    const std::string err = dir / "err.txt";
    const int rc =
        std::system((std::string(QV_MKUPDATE) + " '" + rtl::NativePath(dir / "new") + "' '" +
                     rtl::NativePath(dir / "out") + "' --version 4 --version-text 4 --since '" +
                     rtl::NativePath(dir / "a") + "' --since '" + rtl::NativePath(dir / "b") +
                     "' 2>'" + rtl::NativePath(err) + "'")
                        .c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    EXPECT_NE(qvtest::ReadFile(err).find("--since may be given once"), std::string::npos)
        << qvtest::ReadFile(err);
    EXPECT_FALSE(rtl::DirectoryExists(dir / "out"));
}

// The manifest of a release, as mkupdate manifest writes it.
std::string ManifestOf(const Tree& tree) {
    std::string text = "QVMANIFEST1\n";
    for (const auto& [name, bytes] : tree) {
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        text += upd::HexDigest(rtl::TSha256::Of(bytes)) + " " + std::to_string(bytes.size()) + " " +
                slashed + "\n";
    }
    return text;
}

} // namespace

// An update made --since the previous release (its folder or its manifest)
// holds exactly what is new or changed, and installed over that release it
// gives the installation the full update gives. What would make an update
// the updater refuses, or harm a release, is refused before anything is
// written, and the update that OUT held stays as it was.
TEST(MkUpdateSince, OnlyWhatChangedOrRefusedKeepingTheLastUpdate) {
    const std::string noise = qvtest::Noise(3000, 7);
    struct Case {
        const char* what;
        Tree previous, current;
        std::vector<std::string> sent{}; // entry=MoveTo
        int added = 0, changed = 0, unchanged = 0;
        std::vector<std::string> dropped{};
        unsigned codePage = 0;
        const char* refusal = nullptr; // in the message of a refusal
        // Below the case's folder, where new\cur is the staging folder,
        // old\prev and old\prev.txt the previous release, and lnk a link to
        // new\cur; {prev} stands for the form in use.
        const char* out = "out-{prev}";
        Tree stray{}; // beside the update OUT holds before the run
        bool force = false;
        bool failWhileWriting = false;
    } cases[] = {
        {"changed, new and unchanged",
         {{"a.txt", "old a"},
          {"Data\\same.bin", noise},
          {"Data\\size.txt", "abc"},
          {"Docs\\with  two blanks.txt", "b"}},
         {{"a.txt", "new a!"},
          {"Data\\same.bin", noise},
          {"Data\\size.txt", "abd"}, // same size, other bytes
          {"Docs\\with  two blanks.txt", "b"},
          {"Docs\\new.txt", "new"}},
         {"size.txt=Data\\size.txt", "new.txt=Docs\\new.txt", "a.txt=a.txt"},
         1,
         2,
         2,
         {}},
        {"dropped",
         {{"a.txt", "a"}, {"Old\\gone.txt", "g"}, {"Old\\x\\gone2.txt", "g"}},
         {{"a.txt", "a2"}},
         {"a.txt=a.txt"},
         0,
         1,
         0,
         {"Old/gone.txt", "Old/x/gone2.txt"}},
        {"changed files renamed to distinct entries",
         {{"Other\\Settings.ini", "o"},
          {"Plugins\\Settings.ini", "p"},
          {"System\\Settings.ini", "1"},
          {"Docs\\Files.ini", "f"}},
         {{"Other\\Settings.ini", "o"},
          {"Plugins\\Settings.ini", "p2"},
          {"System\\Settings.ini", "2"},
          {"Docs\\Files.ini", "f2"}},
         {"Files~2~.ini=Docs\\Files.ini", "Settings.ini=Plugins\\Settings.ini",
          "Settings~2.ini=System\\Settings.ini"},
         0,
         3,
         1,
         {}},
        {"a name spelt anew",
         {{"readme.txt", "r"}, {"b.txt", "b"}},
         {{"README.txt", "r"}, {"b.txt", "b"}},
         {"README.txt=README.txt"},
         0,
         1,
         1,
         {}},
        {"Polish names in code page 1250, apart whatever their case",
         {{"Pomoc\\Zażółć.txt", "stara"}, {"Pomoc\\Łódź.txt", "ta sama"}, {"Dane\\ł.txt", "l"}},
         {{"Pomoc\\Zażółć.txt", "nowa treść"},
          {"Pomoc\\Łódź.txt", "ta sama"},
          {"Dane\\ł.txt", "l2"},
          {"Inne\\Ł.txt", "L"}},
         {"ł.txt=Dane\\ł.txt", "Ł~2~.txt=Inne\\Ł.txt", "Zażółć.txt=Pomoc\\Zażółć.txt"},
         1,
         2,
         1,
         {},
         1250},
        // One file on Windows: sent under its new spelling, nothing dropped.
        {"a Polish name spelt anew",
         {{"Pomoc\\żaba.txt", "ż"}},
         {{"Pomoc\\Żaba.txt", "ż"}},
         {"Żaba.txt=Pomoc\\Żaba.txt"},
         0,
         1,
         0,
         {},
         1250},
        // Two files on Windows: final ς is not σ, dotless ı is not I.
        {"Greek final sigma beside sigma",
         {{"ς.txt", "final"}},
         {{"ς.txt", "final"}, {"σ.txt", "sigma"}},
         {"σ.txt=σ.txt"},
         1,
         0,
         1,
         {},
         1253},
        {"Turkish dotless i beside I",
         {{"I.txt", "I"}},
         {{"I.txt", "I"}, {"ı.txt", "ı"}},
         {"ı.txt=ı.txt"},
         1,
         0,
         1,
         {},
         1254},
        {"a file made while OUT held another update and a stray file, with --force",
         {{"a.txt", "a"}},
         {{"a.txt", "a2"}},
         {"a.txt=a.txt"},
         0,
         1,
         0,
         {},
         0,
         nullptr,
         "out-{prev}",
         {{"notes.txt", "n"}},
         true},
        {"nothing changed",
         {{"a.txt", "a"}, {"b.txt", "b"}},
         {{"a.txt", "a"}},
         {},
         0,
         0,
         1,
         {"b.txt"},
         0,
         "Nothing changed"},
        // Where OUT may not be: the staging folder or the previous release,
        // inside or around them, also through a link.
        {.what = "OUT is the staging folder",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "is the staging folder",
         .out = "new\\cur"},
        {.what = "OUT inside the staging folder",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "lies inside the staging folder",
         .out = "new\\cur\\out"},
        {.what = "OUT inside the staging folder through a link",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "lies inside the staging folder",
         .out = "lnk\\out"},
        {.what = "OUT around the staging folder",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "holds the staging folder",
         .out = "new"},
        {.what = "OUT is the previous release",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "is the previous release",
         .out = "old\\{prev}"},
        {.what = "OUT inside the previous release",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "lies inside the previous release",
         .out = "old\\{prev}\\out"},
        {.what = "OUT around the previous release",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "holds the previous release",
         .out = "old"},
        // Names Windows would trim to dots or nothing, never read as others.
        {.what = "dotted parts in the staging folder",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}, {"zz\\...\\a.txt", "z"}},
         .refusal = "dots and blanks only"},
        {.what = "dotted parts in the previous release",
         .previous = {{"a.txt", "a"}, {"x\\. . \\sub\\b.txt", "b"}},
         .current = {{"a.txt", "a2"}, {"sub\\b.txt", "b"}},
         .refusal = "dots and blanks only"},
        {.what = "a trailing dot in the previous release",
         .previous = {{"a.txt", "a"}, {"Docs.\\b.txt", "b"}},
         .current = {{"a.txt", "a2"}, {"Docs\\b.txt", "b"}},
         .refusal = "trailing dot or blank"},
        // Names that are one file on Windows, beyond ASCII.
        {.what = "Polish twins in the staging folder",
         .previous = {{"a.txt", "a"}},
         .current = {{"żaba.txt", "1"}, {"Żaba.txt", "2"}},
         .codePage = 1250,
         .refusal = "are one file on Windows"},
        {.what = "Greek twins in the staging folder",
         .previous = {{"a.txt", "a"}},
         .current = {{"Σοφία.txt", "1"}, {"ΣΟΦΊΑ.txt", "2"}},
         .codePage = 1253,
         .refusal = "are one file on Windows"},
        {.what = "Polish twins in the previous release",
         .previous = {{"Pomoc\\żaba.txt", "1"}, {"Pomoc\\Żaba.txt", "2"}},
         .current = {{"Pomoc\\żaba.txt", "3"}},
         .codePage = 1250,
         .refusal = "are one file on Windows"},
        {.what = "a file and a folder of one name in the staging folder",
         .previous = {{"a.txt", "a"}},
         .current = {{"Data", "file"}, {"DATA\\x.txt", "x"}},
         .refusal = "needs a folder of that name"},
        // An update cannot delete: the updater would refuse it everywhere.
        {.what = "a file turned into a folder",
         .previous = {{"a.txt", "a"}, {"Plugins\\x", "file"}},
         .current = {{"a.txt", "a"}, {"Plugins\\X\\a.dll", "dll"}},
         .refusal = "is a file in the previous release and a folder in the staging folder"},
        {.what = "a folder turned into a file",
         .previous = {{"a.txt", "a"}, {"Docs\\Old\\a.txt", "a"}},
         .current = {{"a.txt", "a"}, {"Docs\\OLD", "file"}},
         .refusal = "is a folder in the previous release"},
        // OUT holds only an update: what else lies there is refused, or
        // removed with --force; a folder is never removed.
        {.what = "a stray file in OUT",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "notes.txt",
         .stray = {{"notes.txt", "n"}}},
        {.what = "a folder in OUT, even with --force",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", "a2"}},
         .refusal = "holds folders besides an update (sub)",
         .stray = {{"sub\\x.txt", "x"}},
         .force = true},
        // The second run fails while it writes: the first update stays.
        {.what = "a failure while writing",
         .previous = {{"a.txt", "a"}},
         .current = {{"a.txt", std::string(100000, 'x')}},
         .refusal = "the disk is full",
         .failWhileWriting = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir dir;
        ASSERT_TRUE(rtl::SetAnsiCodePage(c.codePage)); // as the updater's machine reads names
        PutTree(dir / "old\\prev", c.previous);
        qvtest::WriteFile(dir / "old\\prev.txt", ManifestOf(c.previous));
        PutTree(dir / "new\\cur", c.current);
        PutTree(dir / "good", {{"good.txt", "a good update"}});
        ASSERT_EQ(symlink("new/cur", rtl::NativePath(dir / "lnk").c_str()), 0);
        // The manifest as mkupdate writes it, where the folder is one it takes.
        try {
            WriteManifest(rtl::NativePath(dir / "old\\prev"), rtl::NativePath(dir / "written.txt"));
            EXPECT_EQ(qvtest::ReadFile(dir / "written.txt"), ManifestOf(c.previous));
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(c.refusal) << e.what();
        }
        Options o;
        o.staging = rtl::NativePath(dir / "new\\cur");
        o.version = "4.1";
        o.versionText = "4.1.0.0";
        o.codePage = c.codePage;
        o.force = c.force;
        std::string firstDat;
        for (const std::string form : {"prev", "prev.txt"}) {
            SCOPED_TRACE(form);
            o.since = rtl::NativePath(dir / ("old\\" + form));
            std::string out = c.out;
            if (const size_t at = out.find("{prev}"); at != std::string::npos)
                out.replace(at, 6, form);
            o.out = rtl::NativePath(dir / out);
            if (out == "out-" + form) {
                // The update OUT holds before: made from another release.
                Options first = o;
                first.staging = rtl::NativePath(dir / "good");
                first.since.clear();
                first.force = false;
                MakeUpdate(first);
                PutTree(o.out, c.stray);
            }
            ProgressFn progress;
            if (c.failWhileWriting)
                progress = [](int64_t, int64_t) { throw rtl::Exception("the disk is full"); };
            if (c.refusal) {
                const Tree before = ReadTree(dir.Path());
                try {
                    MakeUpdate(o, progress);
                    ADD_FAILURE() << "made";
                } catch (const rtl::Exception& e) {
                    EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
                }
                // Nothing written: not beside the releases, not in OUT,
                // whose update is as it was.
                EXPECT_EQ(ReadTree(dir.Path()), before);
                continue;
            }
            const Summary s = MakeUpdate(o, progress);
            EXPECT_EQ(Sections(rtl::CodePageToUtf8(rtl::AnsiCodePage(),
                                                   qvtest::ReadFile(o.out + "/Files.ini"))),
                      c.sent);
            EXPECT_EQ(s.files, static_cast<int64_t>(c.sent.size()));
            EXPECT_TRUE(s.since);
            EXPECT_EQ(s.added, c.added);
            EXPECT_EQ(s.changed, c.changed);
            EXPECT_EQ(s.unchanged, c.unchanged);
            EXPECT_EQ(s.dropped, c.dropped);
            // OUT holds the new update and nothing else.
            std::vector<std::string> held;
            for (const auto& [name, bytes] : ReadTree(o.out))
                held.push_back(name);
            EXPECT_EQ(held,
                      (std::vector<std::string>{"ControlFile.ini", "Files.ini", "Update.dat"}));
            // The manifest stands for the folder exactly.
            const std::string dat = qvtest::ReadFile(o.out + "/Update.dat");
            if (firstDat.empty()) firstDat = dat;
            EXPECT_TRUE(dat == firstDat);
        }
        if (c.refusal) continue;

        o.since.clear();
        o.out = rtl::NativePath(dir / "full");
        MakeUpdate(o);
        PutTree(dir / "inst-full", c.previous);
        PutTree(dir / "inst-since", c.previous);
        InstallThroughPlanner(dir / "full", dir / "inst-full");
        InstallThroughPlanner(dir / "out-prev.txt", dir / "inst-since");
        const Tree full = ReadTree(dir / "inst-full");
        EXPECT_EQ(ReadTree(dir / "inst-since"), full);
        // And that is the new release laid over the previous one.
        Tree expected = c.previous;
        for (const auto& file : c.current) {
            std::erase_if(expected,
                          [&](const auto& e) { return rtl::SameName(e.first, file.first); });
            expected[file.first] = file.second;
        }
        for (const auto& [name, bytes] : c.current)
            for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
                expected[name.substr(0, at + 1)] = "";
        for (const auto& [name, bytes] : c.previous)
            for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
                expected[name.substr(0, at + 1)] = "";
        expected["System\\"] = ""; // the update folder's parent stays
        EXPECT_EQ(full, expected);
    }
    ASSERT_TRUE(rtl::SetAnsiCodePage(0));
}

// A manifest that is not in its form is refused with the line at fault; a
// name is read as written or refused, never read as another.
TEST(MkUpdateSince, MalformedManifestsAreRefused) {
    const std::string hash(64, 'a'), line = hash + " 3 ";
    const std::string good = "QVMANIFEST1\n" + line + "a b.txt\n";
    EXPECT_EQ(ParseManifest(good, "m").at(0).name, "a b.txt");
    EXPECT_EQ(ParseManifest("QVMANIFEST1\r\n" + line + "Data/a.txt\r\n", "m").at(0).name,
              "Data\\a.txt");
    const std::string m = "QVMANIFEST1\n" + line + "a.txt\n";
    struct {
        std::string text;
        const char* refusal; // in the message
    } cases[] = {
        {"", "m: an empty file"},
        {"QVMANIFEST2\n", "m, line 1: not a manifest"},
        {"QVMANIFEST1", "m, line 1: the line does not end with LF"},
        {m + line + "b.txt", "m, line 3: the line does not end with LF"},
        {"QVMANIFEST1\n" + std::string(64, 'A') + " 3 a.txt\n", "line 2: expected"},
        {"QVMANIFEST1\n" + hash.substr(1) + " 3 a.txt\n", "line 2: expected"},
        {"QVMANIFEST1\n" + hash + " 03 a.txt\n", "line 2: expected"},
        {"QVMANIFEST1\n" + hash + " -3 a.txt\n", "line 2: expected"},
        {"QVMANIFEST1\n" + hash + " 3\n", "line 2: expected"},
        {"QVMANIFEST1\n" + line + "\n", "line 2: Windows cannot keep the name : an empty part"},
        {m + line + "a\tb.txt\n", "line 3: the name holds control characters"},
        {m + line + "a\xC3.txt\n", "line 3: the name holds control characters or is not UTF-8"},
        // Dotted and blank parts, which Windows would trim.
        {m + line + "../a.txt\n", "line 3: Windows cannot keep the name ../a.txt: \"..\": dots"},
        {m + line + "zz/.../a.txt\n", "\"...\": dots and blanks only"},
        {m + line + "x/. . /sub/b.txt\n", "\". . \": dots and blanks only"},
        {m + line + "x/ /b.txt\n", "\" \": dots and blanks only"},
        {m + line + "Docs./b.txt\n", "\"Docs.\": a trailing dot"},
        {m + line + "/b.txt\n", "an empty part"},
        {m + line + "a//b.txt\n", "an empty part"},
        {m + line + "a\\b.txt\n", "the character '\\'"},
        {m + line + "nul.txt\n", "a device name"},
        // Two names of one file on Windows, with both lines.
        {m + line + "A.TXT\n", "m: a.txt (line 2) and A.TXT (line 3) are one file on Windows"},
        {m + line + "b\n" + line + "a.txt\n",
         "m: a.txt (line 4) is there twice (also a.txt (line 2))"},
        {"QVMANIFEST1\n" + line + "Żaba.txt\n" + line + "żaba.txt\n",
         "Żaba.txt (line 2) and żaba.txt (line 3) are one file"},
        {m + line + "A.txt/b.txt\n", "a.txt (line 2) is a file, where A.txt/b.txt (line 3) needs"},
        // No more than the first line is read of a file that is no manifest,
        // and no more than a line's bound of one that has no line breaks.
        {std::string(16 << 20, '\0'), "line 1: not a manifest"},
        {"QVMANIFEST1\n" + std::string(16 << 20, 'x'), "line 2: the line is longer"},
    };
    for (const auto& c : cases) {
        qvtest::AwkwardStream in(c.text, 1 << 20);
        try {
            ReadManifest(in, "m");
            ADD_FAILURE() << "read: " << c.text.substr(0, 100);
        } catch (const rtl::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        // A few blocks of 64 KiB at most, not the 16 MiB.
        EXPECT_LE(in.reads, 4) << c.text.substr(0, 100);
    }
}

// Names beyond ASCII are stored in the code page given, and only there; a
// name it cannot hold is refused, named.
TEST(MkUpdate, NamesBeyondAsciiGoInTheCodePageGiven) {
    qvtest::TempDir dir;
    rtl::ForceDirectories(dir / "stage\\Pomoc");
    qvtest::WriteFile(dir / "stage\\Pomoc\\Zażółć.txt", "treść");
    Options o;
    o.staging = rtl::NativePath(dir / "stage");
    o.out = rtl::NativePath(dir / "out");
    o.version = "4.1";
    o.versionText = "4.1.0.0";
    struct {
        unsigned codePage;
        const char* refusal; // in the message besides the name; "": made
    } cases[] = {{0, "--codepage"}, {1251, "code page 1251"}, {1250, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        o.codePage = c.codePage;
        if (*c.refusal == '\0') {
            MakeUpdate(o);
            EXPECT_EQ(qvtest::ReadFile(dir / "out\\Files.ini"),
                      "[Za\xBF\xF3\xB3\xE6.txt]\r\nMoveTo=Pomoc\\Za\xBF\xF3\xB3\xE6.txt\r\n\r\n");
            continue;
        }
        try {
            MakeUpdate(o);
            ADD_FAILURE() << "made";
        } catch (const rtl::Exception& e) {
            EXPECT_NE(std::string(e.what()).find("Pomoc/Zażółć.txt"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        EXPECT_FALSE(rtl::FileExists(dir / "out\\Update.dat"));
    }
}

namespace {

// Two releases in which Quorvel.exe and Docs\manual.txt go as patches; the
// other changed files go whole.
// Code of a sort: stretches of other instructions between calls (E8 and the
// target's distance from the call's end) to places of the same code; the
// next release inserts a few bytes in the middle, so that every call
// across them changes.
std::string CodeLike(bool grown) {
    const std::string filler = qvtest::Noise(200000, 3);
    std::string code;
    for (size_t i = 0; code.size() < 200000; ++i) {
        if (grown && i == 3000) code += "new code";
        for (size_t k = 0; k < 20; ++k)
            code += static_cast<char>(0x90 + static_cast<uint8_t>(filler[i * 20 + k]) % 0x30);
        const uint32_t to = static_cast<uint32_t>(i * 7919 % 9000) * 25 +
                            (grown && i * 7919 % 9000 >= 3000 ? 8 : 0);
        code += '\xE8';
        const uint32_t rel = to - static_cast<uint32_t>(code.size() + 4);
        for (int q = 0; q < 4; ++q)
            code += static_cast<char>(rel >> (8 * q));
    }
    return code;
}

struct PatchedReleases {
    Tree previous, current;
    PatchedReleases() {
        const std::string big = CodeLike(false), text = qvtest::Noise(50000, 4, true);
        std::string bigNew = CodeLike(true), textNew = text;
        textNew.insert(100, "a line of the new release\n");
        previous = {{"Quorvel.exe", big},
                    {"Docs\\manual.txt", text},
                    {"tiny.txt", "old"},
                    {"a.qvpatch", "a file of that name"},
                    {"same.txt", "same"}};
        current = {{"Quorvel.exe", bigNew},
                   {"Docs\\manual.txt", textNew},
                   {"tiny.txt", "new!"}, // a patch is no smaller
                   {"a.qvpatch", "a file of that name, changed"},
                   {"same.txt", "same"},
                   {"Docs\\added.bin", big.substr(0, 5000)}}; // new: whole
    }
};

} // namespace

// With the previous release's folder, a changed file goes as a patch when
// that is smaller, stored as compressed; Files.ini names the file, the
// archive holds "<entry>.qvpatch". Applied to the installed files, the
// patches give the installation the full update gives.
TEST(MkUpdatePatches, ChangedFilesGoAsPatchesWhereThatIsSmaller) {
    const PatchedReleases releases;
    const Tree &previous = releases.previous, &current = releases.current;
    struct Case {
        const char* what;
        bool manifest, patches;
        std::vector<std::string> entries; // in Update.dat
        int64_t patched;
        const char* wholeWhy;
        int patchVersion = 0;
        // The program goes in the form made for programs, unless only the
        // first form may be used.
        std::map<upd::TPatchForm, int64_t> forms = {};
    } cases[] = {
        {"a folder",
         false,
         true,
         {"Quorvel.exe.qvpatch", "a.qvpatch~2", "added.bin", "manual.txt.qvpatch", "tiny.txt"},
         2,
         "",
         0,
         {{upd::TPatchForm::Vcdiff, 1}, {upd::TPatchForm::Differences, 1}}},
        {"--patch-version 1",
         false,
         true,
         {"Quorvel.exe.qvpatch", "a.qvpatch~2", "added.bin", "manual.txt.qvpatch", "tiny.txt"},
         2,
         "",
         1,
         {{upd::TPatchForm::Vcdiff, 2}}},
        {"--no-patches",
         false,
         false,
         {"Quorvel.exe", "a.qvpatch~2", "added.bin", "manual.txt", "tiny.txt"},
         0,
         ""},
        {"a manifest",
         true,
         true,
         {"Quorvel.exe", "a.qvpatch~2", "added.bin", "manual.txt", "tiny.txt"},
         0,
         "the previous release is a manifest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir dir;
        PutTree(dir / "prev", previous);
        qvtest::WriteFile(dir / "prev.txt", ManifestOf(previous));
        PutTree(dir / "cur", current);
        Options o;
        o.staging = rtl::NativePath(dir / "cur");
        o.out = rtl::NativePath(dir / "out");
        o.version = "4.1";
        o.versionText = "4.1.0.0";
        o.since = rtl::NativePath(dir / (c.manifest ? "prev.txt" : "prev"));
        o.patches = c.patches;
        o.patchVersion = c.patchVersion;
        const Summary s = MakeUpdate(o);
        EXPECT_EQ(s.patched, c.patched);
        EXPECT_EQ(s.patchedIn, c.forms);
        EXPECT_EQ(s.patchSaved > 0, c.patched > 0);
        // Each patch that ships was applied and compared before it did.
        EXPECT_EQ(s.patchCheckSeconds > 0, c.patched > 0);
        EXPECT_NE(s.wholeWhy.find(c.wholeWhy), std::string::npos) << s.wholeWhy;
        EXPECT_EQ(s.wholeWhy.empty(), !*c.wholeWhy);
        // Files.ini names the files, never a patch.
        EXPECT_EQ(Sections(qvtest::ReadFile(dir / "out\\Files.ini")),
                  (std::vector<std::string>{
                      "added.bin=Docs\\added.bin", "manual.txt=Docs\\manual.txt",
                      "Quorvel.exe=Quorvel.exe", "a.qvpatch~2=a.qvpatch", "tiny.txt=tiny.txt"}));
        zlb::TZLBArc2 arc(nullptr);
        ASSERT_TRUE(arc.OpenArchive(dir / "out\\Update.dat"));
        std::vector<std::string> entries;
        for (int32_t i = 0; i < arc.FileCount(); ++i) {
            zlb::TArchiveEntry e;
            arc.GetFileEntry(i, e);
            entries.emplace_back(e.FileName.Chars, e.FileName.Length);
        }
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.entries);

        // Installed over the previous release, each patch applied to the
        // installed file as the updater applies it, then moved as usual.
        PutTree(dir / "inst", previous);
        const std::string unpacked = dir / "unpacked";
        rtl::ForceDirectories(unpacked);
        arc.ExtractAll(unpacked + "\\");
        std::string section;
        for (const auto& e : entries) {
            if (!upd::IsPatchEntryName(e, section)) continue;
            const std::string moveTo =
                section == "Quorvel.exe" ? "Quorvel.exe" : "Docs\\manual.txt";
            rtl::TFileStream patch(unpacked + "\\" + e, rtl::fmOpenRead);
            rtl::TFileStream base(dir / ("inst\\" + moveTo), rtl::fmOpenRead);
            rtl::TFileStream result(unpacked + "\\" + section, rtl::fmCreate);
            const upd::TPatchHeader h = upd::ReadPatchHeader(patch);
            uint64_t size = 0;
            EXPECT_EQ(rtl::StreamSha256(base, &size), h.BaseDigest);
            EXPECT_EQ(size, h.BaseSize);
            upd::ApplyPatch(h, patch, base, result);
        }
        std::vector<std::string> problems;
        PutTree(dir / "inst\\System\\UpdateFiles", {});
        for (const auto& f : ReadTree(unpacked))
            if (!upd::IsPatchEntryName(f.first, section))
                qvtest::WriteFile(dir / ("inst\\System\\UpdateFiles\\" + f.first), f.second);
        qvtest::WriteFile(dir / "inst\\System\\UpdateFiles\\Files.ini",
                          qvtest::ReadFile(dir / "out\\Files.ini"));
        const auto plan =
            upd::PlanFiles(dir / "inst\\", dir / "inst\\System\\UpdateFiles\\", problems);
        ASSERT_TRUE(problems.empty()) << problems.front();
        for (const auto& f : plan) {
            rtl::ForceDirectories(dir / "inst\\Docs");
            rtl::RemoveFile(dir / ("inst\\" + f.Dest));
            ASSERT_TRUE(rtl::RenameFile(dir / ("inst\\System\\UpdateFiles\\" + f.Source),
                                        dir / ("inst\\" + f.Dest)))
                << f.Dest;
        }
        qvtest::RemoveTree(dir / "inst\\System");
        Tree want = current;
        want["Docs\\"] = "";
        EXPECT_EQ(ReadTree(dir / "inst"), want);
    }
}

namespace {

// The update of the release in DIR/cur since the one in DIR/prev, made in
// DIR/out.
Options SinceOptions(const qvtest::TempDir& dir) {
    Options o;
    o.staging = rtl::NativePath(dir / "cur");
    o.out = rtl::NativePath(dir / "out");
    o.version = "4.1";
    o.versionText = "4.1.0.0";
    o.since = rtl::NativePath(dir / "prev");
    return o;
}

// TMPDIR, where mkupdate keeps its temporary files, set for a scope.
class TempFolderSet {
public:
    explicit TempFolderSet(const std::string& folder) {
        if (const char* t = std::getenv("TMPDIR")) old = t;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolderSet() {
        if (old)
            setenv("TMPDIR", old->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old;
};

} // namespace

// A patch that does not give its file back never ships, whatever is wrong
// with it: the decoder refuses it, or it makes other bytes whose digest the
// patch declares itself, or it names another base. The run stops naming the
// file, and nothing is written: OUT keeps the update it held byte for byte,
// and no temporary file is left. Only a patch that ships is checked: a
// broken one that loses to the whole file is dropped anyway.
TEST(MkUpdatePatches, APatchThatDoesNotGiveItsFileBackStopsTheRun) {
    const PatchedReleases releases;
    const std::string& text = releases.previous.at("Docs\\manual.txt");
    const std::string& textNew = releases.current.at("Docs\\manual.txt");
    std::string other = textNew, otherBase = text;
    other[1000] ^= 1;
    otherBase[5] ^= 1;
    struct Case {
        const char* what;
        std::string patch; // made for Docs\manual.txt in place of the right one
        const char* why;   // in the message
    } cases[] = {
        {"a byte of its data flipped",
         [&] {
             std::string p = qvtest::PatchOf(text, textNew);
             p.back() ^= 0x40;
             return p;
         }(),
         "decoder refuses it"},
        {"its header alone", qvtest::PatchOf(text, textNew).substr(0, upd::kPatchHeaderSize),
         "decoder refuses it"},
        {"the patch of other bytes, with their digest", qvtest::PatchOf(text, other),
         "the byte at offset 1000 differs"},
        {"the patch of a shorter file",
         qvtest::PatchOf(text, textNew.substr(0, textNew.size() - 1)),
         "it makes 50025 bytes, the file has 50026"},
        {"made against another base", qvtest::PatchOf(otherBase, textNew),
         "its header names another file to apply it to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir dir;
        PutTree(dir / "prev", releases.previous);
        PutTree(dir / "cur", releases.current);
        PutTree(dir / "tmp", {});
        const TempFolderSet tmp(rtl::NativePath(dir / "tmp"));
        Options o = SinceOptions(dir);
        ASSERT_EQ(MakeUpdate(o).patched, 2); // the update OUT holds before
        const Tree before = ReadTree(dir.Path());
        o.makePatch = [&](rtl::TStream& base, rtl::TStream& target, rtl::TStream& patch,
                          const upd::TPatchOptions& po) {
            if (target.Size() != static_cast<int64_t>(textNew.size()))
                return (void)upd::MakePatch(base, target, patch, po);
            patch.WriteBuffer(c.patch.data(), static_cast<int64_t>(c.patch.size()));
        };
        try {
            MakeUpdate(o);
            ADD_FAILURE() << "made";
        } catch (const rtl::Exception& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("The patch made for Docs/manual.txt did not give the file back"),
                      std::string::npos)
                << m;
            EXPECT_NE(m.find(c.why), std::string::npos) << m;
            EXPECT_NE(m.find("nothing was written"), std::string::npos) << m;
            EXPECT_EQ(m.find("Quorvel.exe"), std::string::npos) << m;
        }
        EXPECT_EQ(ReadTree(dir.Path()), before);
    }

    // A broken patch for tiny.txt is larger than the file and never ships.
    qvtest::TempDir dir;
    PutTree(dir / "prev", releases.previous);
    PutTree(dir / "cur", releases.current);
    Options o = SinceOptions(dir);
    o.makePatch = [&](rtl::TStream& base, rtl::TStream& target, rtl::TStream& patch,
                      const upd::TPatchOptions& po) {
        if (target.Size() != 4) return (void)upd::MakePatch(base, target, patch, po);
        const std::string wrong = qvtest::PatchOf("old", "a wrong file");
        patch.WriteBuffer(wrong.data(), static_cast<int64_t>(wrong.size()));
    };
    EXPECT_EQ(MakeUpdate(o).patched, 2);
    zlb::TZLBArc2 arc(nullptr);
    ASSERT_TRUE(arc.OpenArchive(dir / "out\\Update.dat"));
    arc.ExtractAll(dir / "back\\");
    EXPECT_EQ(qvtest::ReadFile(dir / "back\\tiny.txt"), "new!");
}

// A signed update with patches: Update.sig covers Update.dat, patches and
// Files.ini inside it, as for any other update.
TEST(MkUpdatePatches, APatchedSignedUpdateVerifies) {
    qvtest::TempDir dir;
    const std::string keyFile = rtl::NativePath(dir / "vendor.pem");
    rtl::TBytes point;
    ASSERT_TRUE(upd::Base64Decode(Keygen(keyFile), point));
    const std::string big = qvtest::Noise(100000, 5);
    std::string bigNew = big;
    bigNew[5000] ^= 1;
    PutTree(dir / "prev", {{"Quorvel.exe", big}});
    PutTree(dir / "cur", {{"Quorvel.exe", bigNew}});
    Options o;
    o.staging = rtl::NativePath(dir / "cur");
    o.out = rtl::NativePath(dir / "out");
    o.since = rtl::NativePath(dir / "prev");
    o.version = "4.2";
    o.versionText = "4.2.0.0";
    o.signKey = keyFile;
    EXPECT_EQ(MakeUpdate(o).patched, 1);

    zlb::TZLBArc2 arc(nullptr);
    ASSERT_TRUE(arc.OpenArchive(dir / "out\\Update.dat"));
    arc.ExtractAll(dir / "back\\");
    EXPECT_EQ(ReadTree(dir / "back").count("Quorvel.exe.qvpatch"), 1u);
    EXPECT_EQ(qvtest::ReadFile(dir / "back\\Files.ini"),
              "[Quorvel.exe]\r\nMoveTo=Quorvel.exe\r\n\r\n");
    upd::TUpdateSignature sig;
    ASSERT_EQ(upd::ParseUpdateSignature(qvtest::ReadFile(dir / "out\\Update.sig"), sig), "");
    EXPECT_EQ(sig.Data, rtl::TSha256::Of(qvtest::ReadFile(dir / "out\\Update.dat")));
    EXPECT_TRUE(rtl::VerifyP256(point, rtl::TSha256::Of(sig.SignedLines), sig.Signature));
}
