// The folder mkupdate writes an update into, swapped in whole at the end of a run.
#include "tools/mkupdate/OutFolder.h"

#include "rtl/Exception.h"
#include "tools/mkupdate/Utf8Path.h"
#include "updateformat/UpdateNames.h"

#include <algorithm>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace mkupdate {

namespace {

// Work folders are named so that a later run knows the ones an interrupted
// run left.
const char kWorkPrefix[] = ".mkupdate-";

// The name must match exactly, case included, and a link bearing an update file's name does not
// count, since symlink_status looks at the link itself.
bool IsOwnFile(const fs::directory_entry& e) {
    const std::string name = Utf8(e.path().filename());
    std::error_code ec;
    return e.symlink_status(ec).type() == fs::file_type::regular &&
           std::any_of(std::begin(upd::kUpdateFiles), std::end(upd::kUpdateFiles),
                       [&](const char* f) { return name == f; });
}

bool IsWorkFolder(const fs::directory_entry& e) {
    std::error_code ec;
    return Utf8(e.path().filename()).rfind(kWorkPrefix, 0) == 0 &&
           e.symlink_status(ec).type() == fs::file_type::directory;
}

// A new folder of a name no other run uses, below Parent.
std::string NewWorkFolder(const std::string& parent, const char* what) {
    static std::random_device seed;
    for (int i = 0;; ++i) {
        const fs::path p =
            Native(parent) / (kWorkPrefix + std::to_string(seed() % 1000000) + "-" + what);
        std::error_code ec;
        // A folder that already exists makes create_directory return false without an error, so
        // another number is drawn; a real error, or the 102nd name taken, throws.
        if (fs::create_directory(p, ec)) return Utf8(p);
        if (ec || i > 100)
            throw rtl::Exception("Cannot create a work folder in " + parent +
                                 (ec ? ": " + ec.message() : std::string()));
    }
}

void Move(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        throw rtl::Exception("Cannot move " + Utf8(from) + " to " + Utf8(to) + ": " + ec.message());
}

} // namespace

// Climbs from inner through its parents to the root, whose parent is itself, comparing each
// existing folder with outer. Inner need not exist yet: for "/a/out/new" and outer "/a", the third
// step matches. A folder counts as within itself, and nothing is within an outer that does not
// exist.
bool PathWithin(const std::string& inner, const std::string& outer) {
    std::error_code ec;
    const fs::path o = fs::weakly_canonical(Native(outer), ec);
    if (ec || !fs::exists(o, ec)) return false;
    fs::path p = fs::weakly_canonical(Native(inner), ec);
    if (ec) return false;
    // The same folder however it is reached: a second link to it, or a
    // spelling the file system takes for it.
    for (;; p = p.parent_path()) {
        if (fs::exists(p, ec) && fs::equivalent(p, o, ec)) return true;
        if (p == p.parent_path()) return false;
    }
}

// Only looks and refuses; a folder that does not exist yet is accepted. What force allows to be
// removed is noted in strays and stays on disk until Commit, so a run that fails earlier leaves it
// alone.
TOutFolder::TOutFolder(std::string Out, bool Force) : out(std::move(Out)) {
    std::error_code ec;
    const fs::path dir = Native(out);
    if (!fs::exists(dir, ec)) return;
    if (!fs::is_directory(dir, ec))
        throw rtl::Exception("The output folder " + out + " is not a folder");
    std::vector<std::string> folders, files;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (IsOwnFile(*it)) continue;
        const std::string name = Utf8(it->path().filename());
        // Kept apart from ec, which carries the iterator's own error to the loop test and the
        // check after it.
        std::error_code kind;
        // Tested before the plain folder case: a leftover work folder is a folder too, and would
        // otherwise be refused even with force.
        if (IsWorkFolder(*it)) {
            files.push_back(name + " (left by an interrupted run)");
            strays.push_back(Utf8(it->path()));
        } else if (it->symlink_status(kind).type() == fs::file_type::directory) {
            folders.push_back(name);
        } else {
            files.push_back(name);
            strays.push_back(Utf8(it->path()));
        }
    }
    if (ec) throw rtl::Exception("Cannot read the output folder " + out + ": " + ec.message());
    auto list = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        std::string text;
        for (const auto& n : names)
            text += (text.empty() ? "" : ", ") + n;
        return text;
    };
    // What else lies in an update folder would be shipped with it.
    if (!folders.empty())
        throw rtl::Exception("The output folder " + out + " holds folders besides an update (" +
                             list(folders) +
                             "); an update folder holds only the update's own files: remove "
                             "them yourself or choose another folder");
    if (!files.empty() && !Force)
        throw rtl::Exception("The output folder " + out + " holds files besides an update (" +
                             list(files) +
                             "); an update folder holds only the update's own files: remove "
                             "them, choose another folder, or give --force to remove them");
}

// After a completed Commit both conditions are false and nothing is touched. Otherwise the
// unfinished work goes first, so that an output folder made by this run is empty and can go too.
TOutFolder::~TOutFolder() {
    std::error_code ec;
    if (!work.empty()) fs::remove_all(Native(work), ec);
    if (madeOut) fs::remove(Native(out), ec); // only when empty again
}

// Made on the first call, and the same folder is returned until Commit clears it. It lies inside
// the output folder, so Commit can put files in place by renaming them rather than copying.
const std::string& TOutFolder::Work() {
    if (work.empty()) {
        std::error_code ec;
        const fs::path dir = Native(out);
        if (!fs::exists(dir, ec)) {
            if (!fs::create_directories(dir, ec) && ec)
                throw rtl::Exception("Cannot create the output folder " + out + ": " +
                                     ec.message());
            madeOut = true;
        }
        work = NewWorkFolder(out, "new");
    }
    return work;
}

// Removes the strays, moves the old update aside, moves the new one in, then drops both work
// folders. A failure during the moves puts the old files back and is passed on; strays already
// removed do not return.
void TOutFolder::Commit() {
    std::error_code ec;
    for (const auto& s : strays)
        if (fs::remove_all(Native(s), ec) == static_cast<std::uintmax_t>(-1) || ec)
            throw rtl::Exception("Cannot remove " + s + " from the output folder: " + ec.message());
    strays.clear();

    const fs::path dir = Native(out), fresh = Native(Work());
    const fs::path aside = Native(NewWorkFolder(out, "old"));
    std::vector<std::string> movedAside, movedIn;
    try {
        // The archive first: without it no half-replaced update is taken
        // for one.
        for (const char* name : upd::kUpdateFiles)
            if (fs::exists(fs::symlink_status(dir / name, ec))) {
                Move(dir / name, aside / name);
                movedAside.push_back(name);
            }
        // Only what this run wrote is moved in. A signed update has no loose Files.ini, and an
        // older one, already set aside, does not come back to lie beside it.
        std::vector<std::string> names;
        for (const char* name : upd::kUpdateFiles)
            if (fs::exists(fresh / name, ec)) names.push_back(name);
        if (!names.empty() && names.front() == upd::kDataName) // Update.dat last
            std::rotate(names.begin(), names.begin() + 1, names.end());
        for (const auto& name : names) {
            Move(fresh / name, dir / name);
            movedIn.push_back(name);
        }
    } catch (...) {
        // The new files leave first to free the names for the old ones. Going backwards takes the
        // new archive out before its companions and returns the old archive after them. Errors go
        // to ec, so the exception that started this is the one rethrown.
        for (auto n = movedIn.rbegin(); n != movedIn.rend(); ++n)
            fs::rename(dir / *n, fresh / *n, ec);
        for (auto n = movedAside.rbegin(); n != movedAside.rend(); ++n)
            fs::rename(aside / *n, dir / *n, ec);
        fs::remove_all(aside, ec);
        throw;
    }
    // The new update is in place by now, so a failure to clean up does not fail the run.
    fs::remove_all(aside, ec);
    fs::remove_all(fresh, ec);
    // Leaves the destructor nothing to remove, above all not the output folder.
    work.clear();
    madeOut = false;
}

} // namespace mkupdate
