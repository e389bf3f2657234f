#pragma once
// The folder mkupdate writes an update into. It holds the update's own files
// and nothing else, and the update it held before a run is there until a
// complete new one takes its place: the new files are written into a work
// folder beside it and swapped in at the end.
#include <string>
#include <vector>

namespace mkupdate {

// Whether the path Inner is the path Outer or lies below it, through every
// link (each is resolved, and folders are compared as files, not by their
// spelling). Inner's last parts need not exist yet; a missing Outer holds
// nothing.
bool PathWithin(const std::string& Inner, const std::string& Outer);

class TOutFolder {
public:
    // Looks at OUT (which need not exist) before anything is made: raises
    // rtl::Exception, naming them, when it holds anything besides an
    // update's own files, unless Force is given. Force removes such files,
    // and the work folders of an interrupted run, when the new update is
    // swapped in; a folder of any other name is never removed.
    TOutFolder(std::string Out, bool Force);
    ~TOutFolder(); // without Commit: the work folder goes, OUT stays as it was
    TOutFolder(const TOutFolder&) = delete;
    TOutFolder& operator=(const TOutFolder&) = delete;

    // The folder to write the new update's files into (made at the first call).
    const std::string& Work();
    // Puts the new update in place of the old one: the old files are moved
    // aside, the new ones moved in (Update.dat last, so that an Update.dat in
    // OUT always stands beside files of its own run), then the old ones
    // deleted. On a failure the old files are put back and the error raised.
    void Commit();

private:
    std::string out, work;
    bool madeOut = false;
    std::vector<std::string> strays; // removed at Commit (only with Force)
};

} // namespace mkupdate
