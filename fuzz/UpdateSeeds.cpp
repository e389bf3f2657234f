// The seed corpora of the update's own files, made by our writers.
#include "fuzz/UpdateFuzz.h"
#include "rtl/Crypto.h"
#include "tools/mkupdate/MakeUpdate.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdateSignature.h"

namespace updfuzz {

// Builds named starting inputs in memory, each a pair of a name and its bytes, which make_corpus
// writes out as one file per pair. The signature list signs real lines with a key generated on the
// spot, so its bytes differ from run to run, and then varies line ends, length and key count. The
// Files.ini list sets the output of mkupdate beside texts written by hand. A name serves as a file
// name, so it must stay unique within its list.
std::vector<std::pair<std::string, std::string>> SeedSignatureFiles() {
    const rtl::TP256Key key = rtl::TP256Key::Generate(), other = rtl::TP256Key::Generate();
    const std::string lines =
        upd::SignedLines(rtl::TSha256::Of("[version]\r\nthis=4.1\r\n"), rtl::TSha256::Of("data"));
    const std::string signedFile = upd::SignatureFile(lines, key.Sign(rtl::TSha256::Of(lines)));
    std::string crlf;
    for (char c : signedFile)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return {
        {"signed", signedFile},
        {"signed-crlf", crlf},
        {"signed-cut", signedFile.substr(0, signedFile.size() - 5)},
        {"keys-one", upd::Base64Encode(key.PublicKey())},
        {"keys-two",
         upd::Base64Encode(key.PublicKey()) + "; " + upd::Base64Encode(other.PublicKey()) + "\t"},
        {"empty", ""},
    };
}

std::vector<std::pair<std::string, std::string>> SeedFilesInis() {
    std::vector<mkupdate::StagedFile> files = {
        {"", "Data\\a.txt", "", 1, {}},
        {"", "Docs\\4.1\\b.txt", "", 1, {}},
        {"", "Other\\a.txt", "", 1, {}},
        {"", "Pomoc\\Zażółć.txt", "", 1, {}},
    };
    // Two of the paths end in a.txt, so this call meets a repeated last part. It runs before both
    // FilesIni calls below, which read the same list.
    mkupdate::AssignEntryNames(files);
    const upd::TNameCodePage polish(1250);
    // The ASCII seed passes no code page and drops the last entry, the one path with letters
    // outside ASCII. That entry must therefore stay last in the list.
    return {
        {"mkupdate-1250", mkupdate::FilesIni(files, &polish)},
        {"mkupdate-ascii",
         mkupdate::FilesIni(std::vector<mkupdate::StagedFile>(files.begin(), files.end() - 1))},
        // Names the rules refuse, each in a section of its own.
        {"hostile",
         "[a.txt]\r\nMoveTo=..\\..\\outside.txt\r\n[b.txt]\r\nMoveTo=System\\UpdateFiles\\x\r\n"
         "[CON]\r\nMoveTo=a\r\n[Update.dat]\r\nMoveTo=x.dat\r\n[A.TXT]\r\nMoveTo=y\r\n"
         "[b.txt]\r\nMoveTo=Blocked\\x.txt\r\n[Data]\r\nMoveTo=Data\\sub\r\n"
         "[a.txt]\r\nMoveTo=C:\\Windows\\x\r\n[CONTRO~1.INI]\r\nMoveTo=c.ini\r\n"
         "[b.txt]\r\nMoveTo=System\\Updater.log\r\n[missing.txt]\r\nMoveTo=m.txt\r\n"},
        {"no-moveto", "[a.txt]\r\n[b.txt]\r\nMoveTo=\r\n; a comment\r\n"},
    };
}

} // namespace updfuzz
