// mkupdate STAGING OUT --version 4.1 --version-text 4.1.0.0 [--level N] [--jobs N]
//          [--sign KEYFILE] [--since PREVIOUS] [--no-patches] [--patch-version N]
//          [--codepage N] [--force]
// mkupdate manifest STAGING MANIFEST
// mkupdate keygen KEYFILE
#include "rtl/Exception.h"
#include "tools/mkupdate/MakeUpdate.h"
#include "tools/mkupdate/Signing.h"
#include "tools/writer/PackFiles.h"
#include "tools/writer/WholeBuffer.h"
#include "tools/zlbarc/ZlbArc.h"
#include "updateformat/UpdateNames.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// Turns the command line into one of three runs: making an update, writing a manifest or making a
// signing key. main looks at the first argument for the two subcommands before it parses an
// option; otherwise it fills an mkupdate::Options, hands it to MakeUpdate and prints the Summary
// that comes back. The helpers above main only format text or end a run. The exit status is 0 on
// success, 1 when the work raised an exception and 2 when the command line was wrong, so a script
// can tell the last two apart.
const char* kUsage =
    "usage: mkupdate STAGING OUT --version NUMBER --version-text TEXT\n"
    "                [--level 0-9|10-12] [--jobs N] [--sign KEYFILE]\n"
    "                [--since PREVIOUS] [--no-patches] [--patch-version N]\n"
    "                [--codepage N] [--force]\n"
    "       mkupdate manifest STAGING MANIFEST\n"
    "       mkupdate keygen KEYFILE\n"
    "\n"
    "Makes an update for the updater from STAGING, a folder laid out like the\n"
    "install folder. Writes OUT/Update.dat (the archive), OUT/Files.ini (where\n"
    "each file goes) and OUT/ControlFile.ini (the version to record). OUT may not\n"
    "be, hold or lie inside STAGING or PREVIOUS, and holds nothing else: other\n"
    "files there are refused (--force removes them). An update OUT held before is\n"
    "replaced only by a complete new one; a failed run leaves it as it was.\n"
    "\n"
    "With --since the update holds only what changed since the previous release,\n"
    "PREVIOUS: its staging folder, or its manifest. A file goes in when it is new\n"
    "or its bytes (or the spelling of its name) differ; names are matched as\n"
    "Windows matches them, ignoring case. Files that only PREVIOUS has are\n"
    "listed as a warning: an update cannot delete, so they stay installed. An\n"
    "update in which nothing changed is refused.\n"
    "\n"
    "When PREVIOUS is a folder, a changed file goes as a binary patch against its\n"
    "form there (named by the file's entry and .qvpatch) when the patch is\n"
    "smaller than the file, both compressed; Files.ini still names the file.\n"
    "Each patch takes the smaller of two forms: version 1, RFC 3284 VCDIFF, and\n"
    "version 2, copies with differences, made for programs. The updater applies\n"
    "it to the installed file, and refuses the update before any change when an\n"
    "installed file is not the one the patch was made for, or when it does not\n"
    "read the patch's version. An updater older than patches refuses such an\n"
    "update too: for it, send an update made with --no-patches that carries the\n"
    "new updater; for one that reads version 1 only, --patch-version 1.\n"
    "Before the update is written, each patch is applied to its file's form in\n"
    "PREVIOUS with the updater's own decoder and the result compared with the\n"
    "file; a patch that does not give its file back is a fault of mkupdate and\n"
    "stops the run, naming the file, with nothing written.\n"
    "With a manifest as PREVIOUS every file goes whole.\n"
    "\n"
    "manifest writes the manifest of STAGING to MANIFEST, to keep with a release\n"
    "in place of its files. It is UTF-8 text; every line ends with LF:\n"
    "\n"
    "  QVMANIFEST1\n"
    "  <SHA-256, 64 lowercase hex digits> <size in bytes> <name>\n"
    "  ...\n"
    "\n"
    "one line per file, single blanks between the fields; the name is the file's\n"
    "path below STAGING with / between folders. It comes last and runs to the\n"
    "end of the line, so blanks in names need no quoting (no name holds a tab,\n"
    "a line break or another control character).\n"
    "\n"
    "keygen writes a new private key to KEYFILE (PEM, PKCS#8, readable by its\n"
    "owner only; an existing file is never replaced) and prints the public key:\n"
    "the value UpdateKey under HKLM\\Software\\Quorvel takes it (several keys\n"
    "separated by blanks or ';').\n"
    "\n"
    "  --version NUMBER     the version number, with a point: 4.1\n"
    "  --version-text TEXT  the version as text: 4.1.0.0\n"
    "  --level N            compression level, 0 (store everything) to 9; default 6.\n"
    "                       10 to 12 make smaller updates, slowly, where built\n"
    "                       natively (with libdeflate); the Windows build (zlib\n"
    "                       alone) refuses them. A file that does not get smaller\n"
    "                       is stored.\n"
    "  --jobs N             files compressed at once, 1 to 256; default: the\n"
    "                       number of cores. The update is the same for any N.\n"
    "                       Besides the file written next, the files read and\n"
    "                       compressed ahead of it hold at most 64 MiB of memory.\n"
    "  --sign KEYFILE       sign the update with the key: Files.ini goes into the\n"
    "                       archive and OUT/Update.sig is written\n"
    "  --since PREVIOUS     only the files that are new or changed since PREVIOUS,\n"
    "                       the previous release's staging folder or manifest\n"
    "  --no-patches         with --since, carry every changed file whole\n"
    "  --patch-version N    with --since, patches of version N at most (1 or 2;\n"
    "                       default 2), for updaters that read no newer one\n"
    "  --codepage N         the ANSI code page of the machines the update is for,\n"
    "                       874 or 1250 to 1258 (1250: Polish): names beyond\n"
    "                       ASCII are stored in it, and one it cannot hold is\n"
    "                       refused. The updater reads the names in its machine's\n"
    "                       code page. Without it only ASCII names are taken.\n"
    "  --force              remove the files in OUT that are not part of an update\n"
    "  --help               this text\n";

// The usage text gives the memory limit as a literal 64 MiB. This stops the build when the
// constant changes, until the text is changed with it.
static_assert(zlbw::kPackBudget == int64_t(64) << 20, "the usage names the budget");

// " (version 2)", " (1 of version 1, 2 of version 2)", or nothing.
std::string PatchVersions(const mkupdate::Summary& S) {
    // patchedIn pairs a patch form with the number of patches made in it, and the form's numeric
    // value is the version shown. The count is left out when there is one form only, because the
    // summary has just printed the total.
    std::string list;
    for (const auto& [form, n] : S.patchedIn)
        list += (list.empty() ? "" : ", ") +
                (S.patchedIn.size() > 1 ? std::to_string(n) + " of " : std::string()) + "version " +
                std::to_string(static_cast<int>(form));
    // With no patches the empty text comes back without brackets, so the summary runs straight on
    // to the bytes saved.
    return list.empty() ? list : " (" + list + ")";
}

// Returns the exit status, so that a caller can print and leave in one statement. The reason comes
// first, then the whole usage text. Both are passed as arguments of %s, so a percent sign in an
// option's name or in the usage is printed as it is.
int usageError(const std::string& why) {
    std::fprintf(stderr, "mkupdate: %s\n\n%s", why.c_str(), kUsage);
    return 2;
}

// An option as it may be shown: "--name=VALUE" without its value, which
// could be a secret that a log must not keep.
std::string OptionName(const std::string& arg) {
    // Cuts at the first '=': "--sign=key.pem" is shown as "--sign=" and an ellipsis (the three
    // bytes are its UTF-8 form). Options here take their value as the next argument, so the form
    // with '=' matches none of them and ends up in the unknown-option message.
    const size_t eq = arg.find('=');
    return eq == std::string::npos ? arg : arg.substr(0, eq) + "=\xE2\x80\xA6";
}

// A duration as the summary shows it: "0.4 s".
std::string Seconds(double s) {
    // snprintf never writes past the buffer and ends the text with a null. One decimal is kept, so
    // a check of 0.04 seconds reads "0.0 s".
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// Runs "mkupdate manifest STAGING MANIFEST". argc counts the program's name and the subcommand
// too, hence 4 for two operands; options are not taken here.
int manifest(int argc, char** argv) {
    if (argc != 4) return usageError("manifest takes a staging folder and a manifest file");
    try {
        const int64_t n = mkupdate::WriteManifest(argv[2], argv[3]);
        // int64_t is a different type from one platform to another, so it is cast to match %lld;
        // the summary in main does the same.
        std::printf("mkupdate: manifest of %lld files written to %s\n", static_cast<long long>(n),
                    argv[3]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkupdate: %s\n", e.what());
    }
    return 1;
}

// Runs "mkupdate keygen KEYFILE". The string Keygen returns is printed alone on its line, without
// the "mkupdate:" prefix, so that it can be copied or piped as it is.
int keygen(int argc, char** argv) {
    if (argc != 3) return usageError("keygen takes one key file");
    try {
        std::printf("%s\n", mkupdate::Keygen(argv[2]).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkupdate: %s\n", e.what());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The subcommands count only as the very first argument. A staging folder that is itself
    // called "keygen" or "manifest" can still be given first as "./keygen".
    if (argc >= 2 && std::strcmp(argv[1], "keygen") == 0) return keygen(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "manifest") == 0) return manifest(argc, argv);
    mkupdate::Options o;
    std::vector<std::string> positional;
    // Whether the two required options were given is kept apart from their text, so an empty value
    // still counts as given in the check after the loop.
    bool haveVersion = false, haveText = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read it
        // again as an option or a folder. It gives null when the option is the last argument,
        // which each caller has to test before use. The value is taken as it stands, even when it
        // begins with dashes.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        // Help goes to stdout with status 0, as it was asked for. Arguments are handled from left
        // to right, so a wrong option before it is reported instead.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--no-patches") {
            o.patches = false;
        } else if (a == "--patch-version") {
            const char* v = value(a.c_str());
            // The last element of kPatchForms is taken as the newest form, so the limit and the
            // message follow the table. This needs the table to stay in rising order.
            const std::string newest =
                std::to_string(static_cast<int>(std::end(upd::kPatchForms)[-1]));
            // Takes exactly one digit from 1 to the newest form: "0", "12" and an empty value are
            // refused. Zero must not get through, since in PatchRules it means every form.
            // Comparing characters works as long as the newest version has a single digit.
            if (!v || std::strlen(v) != 1 || *v < '1' || *v > newest[0])
                return usageError("--patch-version takes 1 to " + newest);
            o.patchVersion = *v - '0';
        } else if (a == "--sign") {
            const char* v = value(a.c_str());
            // An empty value, such as an unset shell variable leaves, is refused here rather than
            // passed on as the name of a key file.
            if (!v || !*v) return usageError("--sign needs a key file");
            o.signKey = v;
        } else if (a == "--codepage") {
            const char* v = value(a.c_str());
            char* end = nullptr;
            // Without a value strtol is not called and end stays null; the test below looks at v
            // first, so that null is never followed.
            const long cp = v ? std::strtol(v, &end, 10) : 0;
            // The whole value has to be a number: for "1250x" end stops at the x. The empty string
            // needs its own test, because strtol then leaves end on the final null as if all had
            // been read. Zero and negative numbers are sorted out before the cast, which would
            // turn -1 into a huge unsigned number.
            if (!v || *v == '\0' || *end != '\0' || cp <= 0 ||
                !upd::IsNameCodePage(static_cast<unsigned>(cp)))
                return usageError("--codepage takes a single-byte Windows code page: 874 or 1250 "
                                  "to 1258");
            o.codePage = static_cast<unsigned>(cp);
        } else if (a == "--since") {
            const char* v = value(a.c_str());
            // An empty value has to be refused, because an empty o.since is what tells the test
            // below that the option has not been given yet.
            if (!v || !*v) return usageError("--since needs the previous release");
            // Never one of them silently: an update fits the one release it
            // was made since.
            if (!o.since.empty())
                return usageError("--since may be given once: an update is made since one "
                                  "previous release");
            o.since = v;
        } else if (a == "--version" || a == "--version-text" || a == "--level" || a == "--jobs") {
            // These four share the check for a missing value. Unlike --since they may be repeated,
            // and the last value wins.
            const char* v = value(a.c_str());
            if (!v) return usageError(a + " needs a value");
            if (a == "--version")
                o.version = v, haveVersion = true;
            else if (a == "--version-text")
                o.versionText = v, haveText = true;
            else if (a == "--jobs") {
                char* end = nullptr;
                long jobs = std::strtol(v, &end, 10);
                // The range test also catches numbers too large for a long, which strtol returns
                // as the largest long, and it makes the cast to int below exact.
                if (*v == '\0' || *end != '\0' || jobs < 1 || jobs > 256)
                    return usageError("--jobs takes a number from 1 to 256");
                o.jobs = static_cast<int>(jobs);
            } else {
                char* end = nullptr;
                long level = std::strtol(v, &end, 10);
                // The upper end in the message is asked from zlbw::MaxLevel(), since the highest
                // level depends on how the tool was built.
                if (*v == '\0' || *end != '\0')
                    return usageError("--level takes a number, 0 to " +
                                      std::to_string(zlbw::MaxLevel()));
                o.level = static_cast<int>(level);
            }
        } else if (a.rfind("--", 0) == 0) {
            // rfind with position 0 is a test for the prefix only. Arguments with a single dash,
            // other than -h, are not caught here and count as folders.
            return usageError("unknown option " + OptionName(a));
        } else {
            positional.push_back(a);
        }
    }
    // Checked once all arguments are read, so the two folders may stand before, between or after
    // the options; their own order decides which is which.
    if (positional.size() != 2) return usageError("give a staging folder and an output folder");
    if (!haveVersion || !haveText) return usageError("--version and --version-text are required");
    o.staging = positional[0];
    o.out = positional[1];
    try {
        mkupdate::Summary s;
        {
            // The progress bar has a block of its own so that it is gone before the warnings and
            // the summary are printed. When MakeUpdate throws, the bar is likewise destroyed
            // before a handler below prints the message. The summary is declared outside because
            // it has to outlive the block.
            zlbarc::Io io{std::cout, std::cerr, zlbarc::StderrIsTerminal()};
            zlbarc::ProgressBar bar(io);
            s = mkupdate::MakeUpdate(o,
                                     [&](int64_t done, int64_t total) { bar.Show(done, total); });
        }
        // Dropped files are a warning only: the update has been made by now and the status stays
        // 0.
        for (const auto& name : s.dropped)
            std::fprintf(stderr,
                         "mkupdate: warning: %s is not in the staging folder; it is not removed "
                         "by this update\n",
                         name.c_str());
        if (!s.wholeWhy.empty())
            std::printf("mkupdate: changed files are carried whole: %s\n", s.wholeWhy.c_str());
        // Stays empty without --since, so the summary line then has nothing between "files" and
        // the byte counts. Otherwise it reads like " (1 new, 2 changed, 40 unchanged, 0 dropped; 2
        // patched (version 2), saving 5000 bytes, checked in 0.4 s)". The checking time is shown
        // only when something was patched.
        std::string since;
        if (s.since)
            since = " (" + std::to_string(s.added) + " new, " + std::to_string(s.changed) +
                    " changed, " + std::to_string(s.unchanged) + " unchanged, " +
                    std::to_string(s.dropped.size()) + " dropped; " + std::to_string(s.patched) +
                    " patched" + PatchVersions(s) + ", saving " + std::to_string(s.patchSaved) +
                    " bytes" + (s.patched ? ", checked in " + Seconds(s.patchCheckSeconds) : "") +
                    ")";
        // The percentage is output against input: 200 bytes in and 50 out give 25.0%. With no
        // bytes in it is set to 100, which avoids dividing by zero.
        std::printf("mkupdate: %lld files%s, %lld bytes in, %lld bytes out (%.1f%%)\n",
                    static_cast<long long>(s.files), since.c_str(),
                    static_cast<long long>(s.bytesIn), static_cast<long long>(s.bytesOut),
                    s.bytesIn
                        ? 100.0 * static_cast<double>(s.bytesOut) / static_cast<double>(s.bytesIn)
                        : 100.0);
        return 0;
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "mkupdate: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkupdate: %s\n", e.what());
    }
    // Reached only through one of the handlers, after the message has been printed.
    return 1;
}
