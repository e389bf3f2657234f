#pragma once
// Binary patches in an update: a file of the update carried as the change
// from the installed file (the base) to the new one (the result). A patch is
// a small header of ours naming both by size and SHA-256, then RFC 3284
// VCDIFF data, so that any independent decoder can check what we make.
#include "rtl/Crypto.h"
#include "rtl/Streams.h"

#include <cstdint>
#include <string>

namespace upd {

// The archive entry that carries the patch making the file of section Section
// (the section's name + ".qvpatch"); Files.ini names only the result, never
// the patch, so an updater that predates patches finds the result missing and
// refuses the update before any change.
inline constexpr const char* kPatchSuffix = ".qvpatch";
std::string PatchEntryName(const std::string& Section);
// Whether Name is a patch entry's name (suffix compared as Windows compares
// names); Section gets the name of the file it makes.
bool IsPatchEntryName(const std::string& Name, std::string& Section);

// The forms a patch's data may take, announced by the header's version byte;
// an updater refuses a form it does not know before any change.
enum class TPatchForm : uint8_t {
    Vcdiff = 1,      // RFC 3284 VCDIFF data
    Differences = 2, // copies from the base plus byte-wise differences (DiffPatch.cpp)
};
// Every form this program reads and writes, oldest first.
inline constexpr TPatchForm kPatchForms[] = {TPatchForm::Vcdiff, TPatchForm::Differences};

struct TPatchHeader {
    TPatchForm Form = TPatchForm::Vcdiff;
    uint64_t BaseSize = 0;
    rtl::TSha256Digest BaseDigest{};
    uint64_t ResultSize = 0;
    rtl::TSha256Digest ResultDigest{};
};

// The header's size in bytes (see ReadPatchHeader for its layout).
inline constexpr size_t kPatchHeaderSize = 92;
// The largest target window a patch may declare: a window is held whole.
inline constexpr uint64_t kMaxPatchWindow = uint64_t(64) << 20;

// Reads and checks the header at Patch's position (magic, version, sizes);
// raises rtl::Exception with a clear message for anything else. Leaves Patch
// at the first byte of the VCDIFF data.
TPatchHeader ReadPatchHeader(rtl::TStream& Patch);
// Writes the header at Patch's position.
void WritePatchHeader(const TPatchHeader& Header, rtl::TStream& Patch);

// Decodes the VCDIFF data (Patch at its first byte, i.e. right after the
// header) against Base into Result, written from Result's position 0 on
// (Result is a read/write seekable stream, e.g. an rtl::TFileStream created
// fmCreate; VCD_TARGET copies read back from it). Checks every instruction
// against its window, the declared sizes, the header's ResultSize and the
// SHA-256 of the result. Does NOT check the base's digest (the caller checks
// every base before anything changes). Memory is bounded by the windows
// (a window above kMaxPatchWindow is refused), never by the file: Base is
// read through seeks and a small cache.
// Raises rtl::Exception with a clear English message naming what is wrong.
void ApplyPatch(const TPatchHeader& Header, rtl::TStream& Patch, rtl::TStream& Base,
                rtl::TStream& Result);

} // namespace upd
