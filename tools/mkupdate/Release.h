#pragma once
// A release as a list of files with their sizes and SHA-256 digests: read
// from a release's staging folder, or from its manifest, so that the next
// update can leave out what did not change.
//
// A manifest is UTF-8 text, every line ending with LF:
//
//   QVMANIFEST1
//   <SHA-256, 64 lowercase hex digits> <size in bytes, decimal> <name>
//   ...
//
// one line per file; the name is the file's path below the
// staging folder with "/" between folders, and runs to the end of the line,
// so that blanks inside it need no quoting (names hold no control
// characters). Each part of a name follows the naming rule of
// upd::NamePartProblem, as in a staging folder.
#include "rtl/Crypto.h"
#include "rtl/Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mkupdate {

struct ReleaseFile {
    std::string name; // install-relative, backslash-separated, UTF-8
    int64_t size = 0;
    std::string source; // the file on this machine; empty when from a manifest
    rtl::TSha256Digest digest{};
    bool hashed = false; // digest is known
    size_t line = 0;     // its line in the manifest it was read from; 0 from a folder
};

// The files below a folder, sorted by name, not yet hashed. Raises
// rtl::Exception for a missing folder, a link (named as the link), a name a
// manifest cannot hold (control characters, not UTF-8) or that Windows
// cannot keep, and two names that are one file on Windows.
std::vector<ReleaseFile> ListRelease(const std::string& folder);

// Where the names of one release (install-relative, backslash-separated)
// cannot all be files on Windows: two are one file there (the same name, or
// names that differ only in case), or one file stands where another's
// folder must be. Shown(i) names the i-th in the message. "" when they can.
std::string NameClash(const std::vector<std::string>& Names,
                      const std::function<std::string(size_t)>& Shown);
// The names that are a file in the previous release and a folder in the
// current one, or the reverse, each as a sentence naming both forms ("/"
// between folders). An update cannot delete, so such a release cannot be
// installed over the previous one.
std::vector<std::string> TypeChanges(const std::vector<std::string>& Previous,
                                     const std::vector<std::string>& Current);

// SHA-256 of a file's content.
rtl::TSha256Digest FileDigest(const std::string& path);
// Hashes the file when its digest is not known yet.
const rtl::TSha256Digest& DigestOf(ReleaseFile& file);

// The manifest of a release; hashes what is not hashed yet.
std::string ManifestText(std::vector<ReleaseFile>& files);
// Reads a manifest line by line, its first line checked before anything
// more is read; Origin names it in errors. Raises rtl::Exception with the
// line that is not in the form above, and with both lines of two names that
// are one file on Windows.
std::vector<ReleaseFile> ReadManifest(rtl::TStream& In, const std::string& Origin);
std::vector<ReleaseFile> ParseManifest(const std::string& Text, const std::string& Origin);

// The previous release: a staging folder or a manifest file.
std::vector<ReleaseFile> ReadPrevious(const std::string& path);

// mkupdate manifest STAGING MANIFEST. Returns the number of files. The
// manifest may not lie inside STAGING; one that was there before is replaced
// only by a complete new one.
int64_t WriteManifest(const std::string& staging, const std::string& manifest);

} // namespace mkupdate
