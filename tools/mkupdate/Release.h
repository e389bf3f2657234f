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
// so that blanks and tabs inside it need no quoting (names hold no control
// characters).
#include "rtl/Crypto.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mkupdate {

struct ReleaseFile {
    std::string name; // install-relative, backslash-separated, UTF-8
    int64_t size = 0;
    std::string source; // the file on this machine; empty when from a manifest
    rtl::TSha256Digest digest{};
    bool hashed = false; // digest is known
};

// The files below a folder, sorted by name, not yet hashed. Raises
// rtl::Exception for a missing folder, a link, or a name a manifest cannot
// hold (control characters, not UTF-8).
std::vector<ReleaseFile> ListRelease(const std::string& folder);

// SHA-256 of a file's content.
rtl::TSha256Digest FileDigest(const std::string& path);
// Hashes the file when its digest is not known yet.
const rtl::TSha256Digest& DigestOf(ReleaseFile& file);

// The manifest of a release; hashes what is not hashed yet.
std::string ManifestText(std::vector<ReleaseFile>& files);
// Reads a manifest; Origin names it in errors. Raises rtl::Exception with
// the line that is not in the form above.
std::vector<ReleaseFile> ParseManifest(const std::string& text, const std::string& Origin);

// The previous release: a staging folder or a manifest file.
std::vector<ReleaseFile> ReadPrevious(const std::string& path);

// mkupdate manifest STAGING MANIFEST. Returns the number of files.
int64_t WriteManifest(const std::string& staging, const std::string& manifest);

} // namespace mkupdate
