// zlbarc's subcommands (list, test, extract, create, ...) over the archive component.
#include "tools/zlbarc/ZlbArc.h"

#include "archive/ZLIBArchive2.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/NameCase.h"
#include "tools/writer/ArchiveWriter.h"
#include "tools/writer/PackFiles.h"
#include "tools/zlbarc/WholeEntries.h"
#include "updateformat/UpdatePatch.h"
#include "updateformat/UpdateSignature.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace zlbarc {

// ---------------------------------------------------------------------------
// Progress on stderr

void ProgressBar::Show(int64_t done, int64_t total) {
    // With progress switched off nothing is drawn and shown_ stays false, so Clear has nothing to
    // wipe either.
    if (!io_.progress) return;
    // In floating point and clamped: claimed sizes may be near the top of
    // int64_t, where sums no longer add up.
    const int pct = total > 0 ? std::clamp(static_cast<int>(static_cast<double>(done) * 100 /
                                                            static_cast<double>(total)),
                                           0, 100)
                              : 100;
    // Callers report after each entry or every 50 ms; redrawing only when the whole percentage
    // changes keeps the terminal output small.
    if (pct == last_) return;
    last_ = pct;
    constexpr int kWidth = 40;
    // At 37 percent, 37 * 40 / 100 gives 14 marks and leaves 26 dots; pct is clamped to 100, so
    // kWidth - fill cannot go negative.
    const int fill = pct * kWidth / 100;
    io_.err << "\r[" << std::string(fill, '#') << std::string(kWidth - fill, '.') << "] " << pct
            << "% " << std::flush;
    shown_ = true;
}

void ProgressBar::Clear() {
    if (!shown_) return;
    // The widest bar, at 100%, takes 48 columns, so 50 blanks cover it. The second carriage return
    // puts the cursor back at the start for whatever is printed next.
    io_.err << "\r" << std::string(50, ' ') << "\r" << std::flush;
    shown_ = false;
    // Forgetting the last percentage makes the next Show draw again even if the figure has not
    // moved, as after a failure message has interrupted the bar.
    last_ = -1;
}

// ---------------------------------------------------------------------------
// Names on the screen

std::string Escaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A backslash is printable and passes unchanged, so the result is for reading only: a name
        // that really contains the four characters \x1b looks the same as an escaped byte.
        if (c >= 0x20 && c < 0x7F) {
            out += s[i++];
            continue;
        }
        // A whole, shortest-form UTF-8 sequence of a printable character
        // passes; C1 controls and the characters that reorder or break a line
        // do not.
        const size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
        // Keeps the payload bits of the lead byte; the loop below adds six per continuation byte.
        // For C5 82 this starts with 5 and ends with 5 * 64 + 2 = 0x142. C0, C1 and F5 upwards
        // have n = 0, since no shortest-form sequence starts with them.
        uint32_t cp = n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
        // The length is checked before any continuation byte is read, so a sequence cut off by the
        // end of the string is escaped, not read past.
        bool ok = n != 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Refuses overlong forms, surrogates, values past U+10FFFF and the invisible or
        // direction-changing characters. E2 80 AE decodes to 0x202E and is refused; it comes out
        // as \xe2\x80\xae, because the two bytes left over cannot start a sequence and are escaped
        // in their turn.
        ok = ok && cp >= 0xA0 && !(n == 3 && cp < 0x800) && !(n == 4 && cp < 0x10000) &&
             cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && !(cp >= 0x200B && cp <= 0x200F) &&
             !(cp >= 0x2028 && cp <= 0x202E) && !(cp >= 0x2066 && cp <= 0x2069) && cp != 0xFEFF;
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            // Room for the backslash, the x, two digits and the terminator; c is unsigned, so two
            // digits are enough.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            // Only the one byte is consumed, so a good character right after a broken sequence is
            // still recognised.
            ++i;
        }
    }
    return out;
}

namespace {

// ---------------------------------------------------------------------------
// Arguments

struct Parsed {
    // In the order given, without the options between them; the subcommands check how many there
    // are.
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; // "--name" -> value ("" for a flag)
    std::string error;
};

// flags take no value; valued options take the next argument or "=value".
Parsed Parse(const Args& args, const std::vector<std::string>& flags,
             const std::vector<std::string>& valued) {
    Parsed p;
    auto has = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only a leading "--" makes an option: "-x" and "-" count as positional. A bare "--" does
        // not end the options; it is reported as unknown.
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
            p.positional.push_back(a);
            continue;
        }
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        // A flag written with "=value" does not match here and ends up as an unknown option,
        // rather than having its value silently dropped.
        if (has(flags, name) && eq == std::string::npos) {
            p.options[name] = "";
        } else if (has(valued, name)) {
            if (eq != std::string::npos) {
                p.options[name] = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like: "--jobs --force" makes
                // "--force" the value of --jobs, which Jobs then refuses. An option given twice
                // keeps its last value.
                p.options[name] = args[++i];
            } else {
                // An error does not stop the loop, and a later one replaces it, so callers must
                // look at error before they use the rest.
                p.error = name + " needs a value";
            }
        } else {
            p.error = "unknown option " + a;
        }
    }
    return p;
}

// Prints the reason and the usage line of the subcommand named sub, which has to be spelled as in
// the table to be found. Returning kUsage lets callers report and leave in one statement.
int UsageError(Io& io, const std::string& sub, const std::string& why) {
    io.err << "zlbarc: " << why << "\n";
    for (const Subcommand& s : Subcommands())
        if (sub == s.name) io.err << "usage: zlbarc " << s.name << " " << s.usage << "\n";
    return kUsage;
}

// Joined without a separator: a non-empty FilePath brings its own trailing backslash, as
// CollectSources builds it.
std::string EntryPath(const zlb::TArchiveEntry& e) {
    return zlb::NameToText(e.FilePath) + zlb::NameToText(e.FileName);
}

// Takes every byte and keeps only their CRC-32: extraction without a file.
class CrcSink : public rtl::TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        // Refused before the casts to size_t below, where a negative count would turn into a huge
        // one.
        if (count <= 0) return 0;
        // The previous value is fed back in, so an entry that arrives in many pieces gives the
        // same CRC as one that arrives in a single write.
        crc = zlb::FastCRC32(crc, buffer, static_cast<size_t>(count));
        // A patch's header, kept to be read back.
        if (head.size() < upd::kPatchHeaderSize)
            head.append(static_cast<const char*>(buffer),
                        static_cast<size_t>(std::min<int64_t>(
                            count, static_cast<int64_t>(upd::kPatchHeaderSize - head.size()))));
        size += count;
        return count;
    }
    // The position is always the end, because bytes are only ever appended; asking for either with
    // offset 0 therefore gives size. Any real move raises, since nothing but the first bytes is
    // kept.
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
        // Only "where am I" and "where is the end" make sense here.
        if (offset == 0 && origin != rtl::TSeekOrigin::soBeginning) return size;
        throw rtl::Exception("A sink cannot seek");
    }
    uint32_t crc = 0;
    int64_t size = 0;
    std::string head;
};

// What a patch entry (upd::IsPatchEntryName) is, from its header: "patch
// for X, version V, base N bytes sha256 ..., result M bytes"; "" for another
// entry.
// Raises rtl::Exception when the header is not a patch's.
std::string PatchText(const zlb::TArchiveEntry& e, const std::string& head) {
    // Filled in by IsPatchEntryName when the name is a patch's, and used in the text below.
    std::string section;
    if (!upd::IsPatchEntryName(zlb::NameToText(e.FileName), section)) return "";
    rtl::TMemoryStream m;
    m.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    // Writing left the position at the end; the header has to be read from the start.
    m.SetPosition(0);
    const upd::TPatchHeader h = upd::ReadPatchHeader(m);
    return "patch for " + section + ", version " + std::to_string(static_cast<int>(h.Form)) +
           ", base " + std::to_string(h.BaseSize) + " bytes sha256 " +
           upd::HexDigest(h.BaseDigest) + ", result " + std::to_string(h.ResultSize) +
           " bytes sha256 " + upd::HexDigest(h.ResultDigest);
}

// Turns a failure to open into a message on stderr and false, so that the subcommands need only
// return kFailed.
bool Open(zlb::TZLBArc2& arc, const std::string& file, Io& io) {
    try {
        arc.OpenArchive(file);
        return true;
    } catch (const std::exception& e) {
        io.err << "zlbarc: " << e.what() << "\n";
        return false;
    }
}

// On a bad value returns 0 and sets error; the caller has to test error before using the number.
// Without the option it is the number of cores, or 1 where the library cannot tell and reports 0.
int Jobs(const Parsed& p, std::string& error) {
    auto it = p.options.find("--jobs");
    if (it == p.options.end()) return std::max(1u, std::thread::hardware_concurrency());
    try {
        size_t used = 0;
        int n = std::stoi(it->second, &used);
        // The count of characters used must be the whole value: "8x" parses as 8 with one
        // character used out of two, and is refused. Text without a number or out of int's range
        // throws, and falls through to the same error.
        if (used == it->second.size() && n >= 1 && n <= 256) return n;
    } catch (...) {
    }
    error = "--jobs takes a number from 1 to 256";
    return 0;
}

// --whole-limit BYTES: entries (or files) up to that size are handled whole
// in memory; 0 streams every one through zlib.
int64_t WholeLimit(const Parsed& p, std::string& error) {
    auto it = p.options.find("--whole-limit");
    if (it == p.options.end()) return zlbw::kDefaultWholeBound;
    try {
        size_t used = 0;
        const long long n = std::stoll(it->second, &used);
        // 0 is a valid answer here, unlike in Jobs, and is passed on to switch whole-entry
        // handling off; the failure value is -1. The upper bound, 1 << 30, is the number spelled
        // out in the message below.
        if (used == it->second.size() && n >= 0 && n <= (int64_t(1) << 30)) return n;
    } catch (...) {
    }
    error = "--whole-limit takes a number of bytes from 0 to 1073741824";
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------
// list

int List(const Args& args, Io& io) {
    Parsed p = Parse(args, {"--no-crc"}, {});
    if (!p.error.empty()) return UsageError(io, "list", p.error);
    if (p.positional.size() != 1) return UsageError(io, "list", "one archive expected");
    zlb::TZLBArc2 arc(nullptr);
    arc.SetVerifyArchiveCRC(!p.options.count("--no-crc"));
    if (!Open(arc, p.positional[0], io)) return kFailed;
    const zlb::TArchiveTrailer& t = arc.Trailer();
    const int count = arc.FileCount();
    io.out << p.positional[0] << ": format version " << t.Version << ", " << count
           << (count == 1 ? " entry, " : " entries, ")
           << (t.CatalogCompressed ? "compressed" : "plain") << " catalog\n";
    // The headings stand over fields of 5, 4, 12 and 8 columns; a change to the format string
    // below needs the same change here.
    io.out << "Index Mode         Size       CRC  Name\n";
    for (int i = 0; i < count; ++i) {
        zlb::TArchiveEntry e{};
        arc.GetFileEntry(i, e);
        // Holds the numeric columns only. The name has no fixed limit and is appended to the
        // stream separately.
        char line[80];
        std::snprintf(line, sizeof line, "%5d %4u %12lld  %08X  ", i, unsigned(e.StoreMode),
                      static_cast<long long>(e.Size), unsigned(e.CRC));
        io.out << line << Escaped(EntryPath(e));
        std::string section;
        if (upd::IsPatchEntryName(zlb::NameToText(e.FileName), section)) {
            // Only its header matters here; a damaged entry is test's business.
            std::string what;
            // The whole entry is run through the sink although only its first bytes are used. A
            // failure becomes the text in brackets, so the listing goes on and still returns kOk.
            try {
                CrcSink sink;
                arc.ExtractEntry(i, sink, nullptr);
                what = PatchText(e, sink.head);
            } catch (const std::exception& ex) {
                what = std::string("not a readable patch: ") + ex.what();
            }
            io.out << "  (" << Escaped(what) << ")";
        }
        io.out << "\n";
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// test

int Test(const Args& args, Io& io) {
    // There is no --no-crc here: the archive's own check and every entry's are the purpose of the
    // command.
    Parsed p = Parse(args, {}, {"--whole-limit"});
    if (!p.error.empty()) return UsageError(io, "test", p.error);
    if (p.positional.size() != 1) return UsageError(io, "test", "one archive expected");
    std::string limitError;
    const int64_t wholeLimit = WholeLimit(p, limitError);
    if (!limitError.empty()) return UsageError(io, "test", limitError);
    const std::string& file = p.positional[0];
    zlb::TZLBArc2 arc(nullptr);
    arc.SetVerifyArchiveCRC(true);
    if (!Open(arc, file, io)) return kFailed;
    const int count = arc.FileCount();
    int failed = 0;
    int64_t total = 0, done = 0;
    for (int i = 0; i < count; ++i) {
        zlb::TArchiveEntry e{};
        arc.GetFileEntry(i, e);
        // Negative claimed sizes count as nothing, both here and where done is advanced, so that
        // the two sums agree at the end.
        total += std::max<int64_t>(e.Size, 0);
    }
    ProgressBar bar(io);
    try {
        rtl::TFileStream archive(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        // The reader below keeps a reference to this vector, not a copy, so it has to be declared
        // first and live longer.
        const std::vector<int64_t> spans = WholeSpans(arc, wholeLimit);
        WholeEntryReader whole(arc, spans);
        for (int i = 0; i < count; ++i) {
            zlb::TArchiveEntry e{};
            arc.GetFileEntry(i, e);
            // The component's own check reads its output back; a sink keeps
            // only the running CRC, so the same comparison is made here.
            CrcSink sink;
            std::string msg;
            try {
                // When Extract returns false it has written nothing, so the streaming reader can
                // use the same sink and still start from a CRC of 0. Both read through the one
                // archive stream.
                if (!whole.Extract(i, archive, sink)) arc.ExtractEntry(i, sink, &archive);
                // PatchText runs only once the CRC has matched. It raises for a patch entry with a
                // bad header, so such an entry counts as failed although its bytes are as stored.
                if (sink.crc != e.CRC)
                    msg = rtl::Format(zlb::SCRCFailed, zlb::NameToText(e.FileName));
                else if (const std::string what = PatchText(e, sink.head); !what.empty())
                    io.out << Escaped(EntryPath(e)) << ": " << Escaped(what) << "\n";
            } catch (const std::exception& ex) {
                msg = ex.what();
            }
            if (!msg.empty()) {
                // Without this the message would continue on the line of the bar; the next Show
                // draws the bar again below it.
                bar.Clear();
                io.out << "FAILED " << Escaped(EntryPath(e)) << ": " << Escaped(msg) << "\n";
                ++failed;
            }
            // Reached for failed entries too, so the bar still arrives at the end.
            done += std::max<int64_t>(e.Size, 0);
            bar.Show(done, total);
        }
    } catch (const std::exception& ex) {
        bar.Clear();
        // Only what concerns the archive as a whole gets here, such as failing to open it again;
        // trouble with a single entry is caught inside the loop. The run then ends without the
        // summary line.
        io.err << "zlbarc: " << Escaped(ex.what()) << "\n";
        return kFailed;
    }
    bar.Clear();
    io.out << count << (count == 1 ? " entry, " : " entries, ") << failed << " failed\n";
    return failed ? kFailed : kOk;
}

// ---------------------------------------------------------------------------
// extract

namespace {

// One entry to be written. The path is what MakeEntryFolder takes; folder is the resolved
// destination, compared to see whether that step can be skipped; file is the full name that
// decides the grouping.
struct Target {
    int index;
    int64_t size;
    std::string path; // FilePath, as the archive has it
    std::string folder;
    std::string file;
};

// Entries that write the same file stay together, in catalog order, so that
// the last one wins as it does in a single pass. "Same" is as Windows sees
// it: a worker that wrote "E.txt" while another wrote "e.txt." would leave
// whichever finished last.
std::vector<std::vector<Target>> GroupByFile(std::vector<Target> targets) {
    std::map<std::string, size_t> byName;
    std::vector<std::vector<Target>> groups;
    for (Target& t : targets) {
        // Maps a file's key to the index of its group. Keys a, b, a give the groups {0, 2} and
        // {1}. Indexes are stored because growing the outer vector would invalidate pointers to
        // the groups.
        auto [it, added] = byName.emplace(rtl::PathKey(t.file), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(std::move(t));
    }
    // Largest first, so one big file does not finish the run alone.
    auto bytes = [](const std::vector<Target>& g) {
        int64_t n = 0;
        for (const Target& t : g)
            n += t.size;
        return n;
    };
    // Only whole groups change places; the order inside a group, which decides which entry wins,
    // is untouched. Groups of equal size keep the order of the catalog.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto& a, const auto& b) { return bytes(a) > bytes(b); });
    return groups;
}

// The free bytes where dest is, or will be once made: on the volume of the
// nearest folder of it that exists.
int64_t FreeBytes(const std::string& dest) {
    std::string folder = dest;
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    // Each pass shortens the string, so the loop ends. With only /data in place, "/data/new/sub"
    // becomes "/data/new" and then "/data". A relative "out" that does not exist becomes empty,
    // and the current folder is measured instead.
    while (!folder.empty() && !rtl::DirectoryExists(folder)) {
        // Up one folder; a root ("/", "\\") is kept unless it is all there is.
        const size_t cut = folder.find_last_of("\\/");
        const size_t keep = cut == std::string::npos ? 0 : std::max<size_t>(cut, 1);
        folder.erase(keep < folder.size() ? keep : 0);
    }
    const uint64_t free = rtl::DiskFreeBytes(folder.empty() ? "." : folder);
    // Capped so that a larger unsigned figure cannot turn negative and make the caller's
    // comparison refuse a roomy disk.
    return static_cast<int64_t>(std::min<uint64_t>(free, INT64_MAX));
}

} // namespace

// Everything that can refuse the archive as a whole, its names and the space it needs, is settled
// before the first file is made. Then the workers take groups of entries from a shared counter,
// while this thread only draws the bar and waits. A failed entry is reported and the rest go on;
// an exception outside the per-entry messages stops all workers.
int Extract(const Args& args, Io& io) {
    Parsed p = Parse(args, {"--with-path", "--no-crc", "--force"}, {"--jobs", "--whole-limit"});
    if (!p.error.empty()) return UsageError(io, "extract", p.error);
    if (p.positional.size() != 2)
        return UsageError(io, "extract", "an archive and a destination expected");
    std::string jobsError;
    const int jobs = Jobs(p, jobsError);
    // Shares the error string with Jobs. If both options are wrong, the message about
    // --whole-limit replaces the other.
    const int64_t wholeLimit = WholeLimit(p, jobsError);
    if (!jobsError.empty()) return UsageError(io, "extract", jobsError);
    const std::string& file = p.positional[0];
    std::string dest = p.positional[1];
    // Either kind of slash is accepted as the ending, and an empty destination stays empty.
    if (!dest.empty() && dest.back() != '\\' && dest.back() != '/') dest += '\\';
    const bool withPath = p.options.count("--with-path") != 0;
    const bool checkCrc = p.options.count("--no-crc") == 0;

    // The catalog is read once; the workers share it.
    zlb::TZLBArc2 arc(nullptr);
    if (!Open(arc, file, io)) return kFailed;
    // Every name is checked before anything is written.
    if (const int unsafe = arc.FirstUnsafeEntry(withPath); unsafe >= 0) {
        io.err << "zlbarc: " << Escaped(arc.UnsafeEntryMessage(unsafe, withPath)) << "\n";
        return kFailed;
    }
    std::vector<Target> targets;
    int64_t total = 0;
    for (int i = 0; i < arc.FileCount(); ++i) {
        zlb::TArchiveEntry e{};
        arc.GetFileEntry(i, e);
        const std::string name = zlb::NameToText(e.FileName);
        const std::string path = zlb::NameToText(e.FilePath);
        const std::string folder = zlb::ExtractFolder(dest, path, withPath);
        const int64_t size = std::max<int64_t>(e.Size, 0);
        // Sizes come from the catalog and may be absurd, so the sum stops at INT64_MAX instead of
        // wrapping. With total 10 below the limit and a size of 20, 20 > 10 holds and total
        // becomes the limit, which the space check below can then refuse.
        total = size > INT64_MAX - total ? INT64_MAX : total + size;
        targets.push_back({i, size, path, folder, folder + "\\" + name});
    }
    // A disk that fills up halfway leaves a half-extracted tree.
    if (!p.options.count("--force")) {
        int64_t free = 0;
        try {
            free = FreeBytes(dest);
        } catch (const std::exception& e) {
            // Space that cannot be measured is refused just like too little of it; --force skips
            // the measuring altogether.
            io.err << "zlbarc: cannot tell the free space of " << dest << ": " << e.what()
                   << " (--force to try anyway)\n";
            return kFailed;
        }
        // The sum is on the high side: entries that write the same file are each counted, and
        // files about to be replaced are not deducted. That is a case for --force.
        if (total > free) {
            io.err << "zlbarc: not enough free space in " << dest << ": the entries need " << total
                   << " bytes, " << free << " bytes are free (--force to try anyway)\n";
            return kFailed;
        }
    }
    const auto groups = GroupByFile(std::move(targets));
    const std::vector<int64_t> spans = WholeSpans(arc, wholeLimit);

    // The counters and the stop flag are atomic and used without the lock. The failure count, the
    // fatal message, the running count and the bar are touched by workers only under outLock.
    std::atomic<size_t> next{0};
    std::atomic<int64_t> done{0};
    std::atomic<bool> stop{false};
    int running = 0; // guarded by outLock
    std::condition_variable finished;
    std::mutex outLock;
    int failed = 0;
    std::string fatal;
    ProgressBar bar(io);

    // Each worker has its own component over the shared catalog and its own
    // archive stream; a component itself stays single-threaded. The steps
    // for each entry are the component's, as its ExtractAll takes them.
    auto worker = [&] {
        try {
            zlb::TZLBArc2 w(nullptr);
            // Each worker uses the catalog already read by arc, so arc has to outlive the threads;
            // it does, as they are joined before this function returns.
            w.ShareArchive(arc);
            w.SetVerifyFileCRC(checkCrc);
            rtl::TFileStream archive(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
            WholeEntryReader whole(w, spans);
            // A whole entry goes to the file in one write; only the
            // streaming reader's small pieces are gathered.
            const zlb::TZLBArc2::TWholeEntryWriter wholeWriter = [&](int32_t index,
                                                                     rtl::TStream& out) {
                return whole.Extract(index, archive, out);
            };
            std::string madeFolder;
            // Taking a number claims a whole group, so the entries for one file are written by one
            // worker in order. The counter may run past the end by one for each worker, which the
            // comparison allows for.
            for (size_t g; !stop && (g = next++) < groups.size();) {
                for (const Target& t : groups[g]) {
                    if (stop) break;
                    // The entries of a folder mostly follow each other: the
                    // folder this worker has just made or found is not
                    // looked for again.
                    std::string msg;
                    if (t.folder != madeFolder) {
                        msg = w.MakeEntryFolder(dest, t.path, withPath);
                        // Remembered only on success. After a failure the next entry of the folder
                        // tries again and gets its own message.
                        if (msg.empty()) madeFolder = t.folder;
                    }
                    if (msg.empty()) {
                        std::unique_ptr<rtl::TFileStream> out = w.CreateEntryFile(t.file, msg);
                        // When the file could not be created, out is null and msg already holds
                        // the reason. The callback returns false for an entry it cannot take
                        // whole, having written nothing to the file.
                        if (out) msg = w.WriteEntryFile(t.index, *out, &archive, wholeWriter);
                    }
                    if (!msg.empty()) {
                        std::lock_guard<std::mutex> l(outLock);
                        bar.Clear();
                        io.err << "zlbarc: " << Escaped(t.file) << ": " << Escaped(msg) << "\n";
                        ++failed;
                    }
                    // Failed entries are counted as well, since done measures the work dealt with,
                    // not the bytes written.
                    done += t.size;
                }
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> l(outLock);
            // The first exception is the one shown. The other workers see stop before their next
            // entry, so each still finishes the one it is on.
            if (fatal.empty()) fatal = e.what();
            stop = true;
        }
        std::lock_guard<std::mutex> l(outLock);
        // Outside the try block, so a worker that failed is counted off too; otherwise the waiting
        // thread would never see zero.
        if (--running == 0) finished.notify_one();
    };
    // No more threads than groups: 8 jobs for 3 groups start 3. An archive without entries still
    // starts one, which finds nothing to claim and ends.
    const int n = static_cast<int>(std::min<size_t>(jobs, std::max<size_t>(groups.size(), 1)));
    // Set before any thread starts. Counting up as they start would let a quick worker bring it to
    // zero while others were still to come.
    running = n;
    std::vector<std::thread> threads;
    for (int k = 0; k < n; ++k)
        threads.emplace_back(worker);
    {
        // Progress every 50 ms, and not a moment longer once all are done.
        std::unique_lock<std::mutex> l(outLock);
        // The wait returns false on each timeout, with the lock held again, so Show cannot meet a
        // worker's Clear. It ends as soon as the predicate holds.
        while (!finished.wait_for(l, std::chrono::milliseconds(50), [&] { return running == 0; }))
            bar.Show(done, total);
    }
    // After this no worker is left, so failed and fatal can be read without the lock.
    for (auto& t : threads)
        t.join();
    bar.Clear();
    if (!fatal.empty()) {
        io.err << "zlbarc: " << Escaped(fatal) << "\n";
        return kFailed;
    }
    if (failed)
        io.err << "zlbarc: " << failed << (failed == 1 ? " entry" : " entries") << " failed\n";
    return failed ? kFailed : kOk;
}

// ---------------------------------------------------------------------------
// create

namespace {

// A file to be packed, with the two names it gets in the archive. The path uses backslashes on
// every platform, since that is how the format's folders are written.
struct Source {
    std::filesystem::path file;
    std::string path; // FilePath: the folder below the argument, "a\\b\\" or ""
    std::string name;
};

// The files of one argument: the file itself, or everything below a folder
// with its path below it. Raises for what the format or Windows cannot hold.
void CollectSources(const std::string& arg, std::vector<Source>& out) {
    namespace fs = std::filesystem;
    auto check = [&](const fs::path& rel) {
        for (const auto& part : rel) {
            std::string why = zlbw::CheckWindowsName(part.string());
            if (!why.empty())
                throw rtl::Exception("cannot store \"" + (fs::path(arg) / rel).generic_string() +
                                     "\": " + why);
        }
    };
    std::error_code ec;
    if (fs::is_regular_file(arg, ec)) {
        // A file named directly loses its folder: "docs/a.txt" is stored as "a.txt" with an empty
        // path.
        const fs::path name = fs::path(arg).filename();
        check(name);
        out.push_back({arg, "", name.string()});
        return;
    }
    if (!fs::is_directory(arg, ec)) throw rtl::Exception("no such file or folder: " + arg);
    std::vector<Source> found;
    for (auto it = fs::recursive_directory_iterator(arg, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Relative to the argument, so its own name is not stored: for "docs", the file
        // docs/a/b.txt gets the path "a\" and the name "b.txt".
        const fs::path rel = fs::relative(it->path(), arg);
        // Asked before is_regular_file, which follows a link and would take it for the file it
        // points to.
        if (it->is_symlink()) throw rtl::Exception("links are not stored: " + it->path().string());
        // Folders are checked too, before they are skipped below, so one with a name Windows
        // cannot hold raises even if it is empty.
        check(rel);
        if (!it->is_regular_file()) continue;
        std::string folder;
        for (const auto& part : rel.parent_path())
            folder += part.string() + "\\";
        // The length includes the trailing backslash.
        if (folder.size() > 255) throw rtl::Exception("folder path too long: " + folder);
        found.push_back({it->path(), folder, rel.filename().string()});
    }
    // A failed step ends the loop just as the end of the tree does; only ec tells them apart, and
    // without this test a partly read folder would be packed as if complete.
    if (ec) throw rtl::Exception("cannot read " + arg + ": " + ec.message());
    // Directories are walked in no particular order; sorting makes the same tree give the same
    // sequence. Each argument is sorted by itself, so the order of the arguments is kept.
    std::sort(found.begin(), found.end(),
              [](const Source& a, const Source& b) { return a.path + a.name < b.path + b.name; });
    out.insert(out.end(), found.begin(), found.end());
}

// An absent option counts as good and leaves the caller's default in value. On false, value may
// already hold the refused number, so it must not be used.
bool Number(const Parsed& p, const char* name, int lo, int hi, int& value) {
    auto it = p.options.find(name);
    if (it == p.options.end()) return true;
    try {
        size_t used = 0;
        value = std::stoi(it->second, &used);
        return used == it->second.size() && value >= lo && value <= hi;
    } catch (...) {
        return false;
    }
}

} // namespace

int Create(const Args& args, Io& io) {
    namespace fs = std::filesystem;
    Parsed p = Parse(args, {"--store", "--plain-catalog"},
                     {"--format", "--level", "--jobs", "--whole-limit"});
    if (!p.error.empty()) return UsageError(io, "create", p.error);
    if (p.positional.size() < 2)
        return UsageError(io, "create", "give the archive and at least one file or folder");
    int format = 2, level = 6;
    if (!Number(p, "--format", 1, 2, format)) return UsageError(io, "create", "--format is 1 or 2");
    if (!Number(p, "--level", 0, zlbw::MaxLevel(), level))
        return UsageError(io, "create", "--level is 0 to " + std::to_string(zlbw::MaxLevel()));
    std::string optionError;
    zlbw::PackOptions pack;
    // The memory budget has no option and keeps its default.
    pack.jobs = Jobs(p, optionError);
    pack.wholeBound = WholeLimit(p, optionError);
    if (!optionError.empty()) return UsageError(io, "create", optionError);
    const bool store = p.options.count("--store") > 0;
    const std::string archive = p.positional[0];

    std::vector<Source> sources;
    try {
        for (size_t i = 1; i < p.positional.size(); ++i)
            CollectSources(p.positional[i], sources);
    } catch (const std::exception& e) {
        io.err << "zlbarc: " << e.what() << "\n";
        return kFailed;
    }
    // An archive written into a folder it packs must not swallow itself.
    std::error_code ec;
    // The archive usually does not exist yet, which the weak form allows; both sides are resolved
    // so that different spellings of one path compare equal.
    const fs::path self = fs::weakly_canonical(archive, ec);
    std::erase_if(sources,
                  [&](const Source& s) { return fs::weakly_canonical(s.file, ec) == self; });
    std::map<std::string, std::string> seen; // path+name as Windows finds it -> argument
    int64_t total = 0;
    for (const Source& s : sources) {
        const std::string key = rtl::PathKey(s.path + s.name);
        // Extraction would let one of the two overwrite the other. It also happens across
        // arguments: x/a.txt and y/a.txt, named directly, would both be stored as "a.txt".
        if (!seen.emplace(key, s.file.string()).second) {
            io.err << "zlbarc: two files would be stored as " << s.path + s.name << ": "
                   << seen[key] << " and " << s.file.string() << "\n";
            return kFailed;
        }
        total += static_cast<int64_t>(fs::file_size(s.file, ec));
    }

    ProgressBar bar(io);
    try {
        // Opened only after the sources have been checked, so a run refused above leaves an
        // existing archive untouched.
        rtl::TFileStream out(archive, rtl::fmCreate);
        zlbw::ArchiveOptions options;
        options.version = format;
        options.compressedCatalog = p.options.count("--plain-catalog") == 0;
        int64_t done = 0;
        // Receives the bytes read since the last call, not a running total; done adds them up. It
        // refers to done, total and bar, which are declared before the writer and so outlive it.
        options.onRead = [&](int64_t n) { bar.Show(done += n, total); };
        zlbw::ArchiveWriter w(out, options);
        std::vector<zlbw::FileToPack> files;
        for (const Source& s : sources) {
            zlbw::FileToPack f;
            f.source = s.file.string();
            f.info.fileName = s.name;
            f.info.filePath = s.path;
            f.info.level = level;
            // With --store the content goes in as it is. Otherwise it is compressed, and autoStore
            // falls back to storing a file whose stream is not shorter than its content.
            f.info.storeMode = store ? 1 : 0;
            f.info.autoStore = !store;
            files.push_back(std::move(f));
        }
        zlbw::PackFiles(w, files, pack);
        // Reached only when every file has been added; the first failure in PackFiles goes
        // straight to the handler below.
        w.Finish();
        bar.Clear();
        const auto& st = w.Stats();
        char line[160];
        // The size out is that of the whole archive, catalog included, so small files can show
        // more than 100%. Example: 2000 bytes in and 500 out print 25.0%. With no bytes in, 100%
        // is shown instead of dividing by zero.
        std::snprintf(line, sizeof line, "%lld files, %lld bytes in, %lld bytes out (%.1f%%)",
                      static_cast<long long>(st.files), static_cast<long long>(st.bytesIn),
                      static_cast<long long>(out.Size()),
                      st.bytesIn ? 100.0 * static_cast<double>(out.Size()) /
                                       static_cast<double>(st.bytesIn)
                                 : 100.0);
        io.out << archive << ": " << line << "\n";
    } catch (const std::exception& e) {
        bar.Clear();
        // The output stream was destroyed on leaving the try block, so the file is already closed
        // when it is removed.
        rtl::RemoveFile(archive); // no half-written archive is left to be shipped
        io.err << "zlbarc: " << e.what() << "\n";
        return kFailed;
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// The table and the entry point

static_assert(zlbw::kPackBudget == int64_t(64) << 20, "create's help names the budget");

// The one table behind dispatch, the help texts and UsageError; its order is the order of the
// help. A new subcommand needs only a row here and its function.
const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> table = {
        {"list", "ARCHIVE [--no-crc]", "show the catalog", List},
        {"test", "ARCHIVE [--whole-limit BYTES]",
         "check the archive and every entry's CRC "
         "(entries up to BYTES, default 32 MiB, are inflated whole; 0: streamed)",
         Test},
        {"extract",
         "ARCHIVE DEST [--with-path] [--jobs N] [--no-crc] [--force] [--whole-limit BYTES]",
         "write every entry into DEST, checking each one's CRC (--force: even when the free "
         "space looks too small)",
         Extract},
        {"create",
         "ARCHIVE PATH... [--format 1|2] [--level 0-9|10-12] [--store] [--plain-catalog] "
         "[--jobs N] [--whole-limit BYTES]",
         "pack files and folders (level 6; 10-12 smaller and slower where built natively, with "
         "libdeflate, not in the Windows build, zlib alone; a file that does not shrink is "
         "stored), on N threads (default: the cores), the same archive for "
         "any N; besides the file written next, the files read and compressed ahead of it hold "
         "at most 64 MiB of memory",
         Create},
    };
    return table;
}

// Takes "--codepage N" (or "--codepage=N") out of the arguments, wherever
// it stands, and reads archive names in that code page from now on.
// Returns the error, or "" when the option is absent or good.
std::string TakeCodePage(Args& argv) {
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        std::string value;
        size_t used = 1;
        if (a.rfind("--codepage=", 0) == 0) {
            // 11 is the length of "--codepage=".
            value = a.substr(11);
        } else if (a == "--codepage") {
            if (i + 1 == argv.size()) return "--codepage needs a value";
            value = argv[i + 1];
            // How many arguments the erase below removes: two when the value stands by itself, one
            // when it is joined with "=".
            used = 2;
        } else {
            continue;
        }
        unsigned cp = 0;
        try {
            size_t end = 0;
            const unsigned long n = std::stoul(value, &end);
            if (end == value.size() && n > 0 && n <= 65535) cp = static_cast<unsigned>(n);
        } catch (...) {
        }
        // A value that is not a whole number from 1 to 65535 leaves cp at 0 and is refused before
        // SetAnsiCodePage is asked. Where the option is repeated, the last one stays in force.
        if (cp == 0 || !rtl::SetAnsiCodePage(cp)) return "unknown code page " + value;
        argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i),
                   argv.begin() + static_cast<std::ptrdiff_t>(i + used));
        // The argument after the erased ones now stands at i, and the loop's increment would skip
        // it. As i starts at 1, this cannot go below 0.
        --i;
    }
    return "";
}

int Main(const Args& arguments, Io& io) {
    auto usage = [&](std::ostream& os) {
        os << "usage:\n";
        for (const Subcommand& s : Subcommands())
            os << "  zlbarc " << s.name << " " << s.usage << "\n      " << s.help << "\n";
        os << "Every command takes --codepage N, the code page of the names in the archive\n"
              "(default: the system's ANSI code page, 1250 on Linux); names are shown and\n"
              "written as UTF-8.\n";
        return kUsage;
    };
    // Names in archives are single-byte text in the code page of the
    // machines that install them; without the option, the default one.
    Args argv = arguments;
    // Starting from the default keeps a code page chosen by an earlier call in the same process
    // from carrying over.
    rtl::SetAnsiCodePage(0);
    // Done before the command is looked up: the option may stand in front of it, and the
    // subcommands' own parsing would refuse it as unknown.
    const std::string codePageError = TakeCodePage(argv);
    if (!codePageError.empty()) {
        io.err << "zlbarc: " << codePageError << "\n";
        return kUsage;
    }
    if (argv.size() < 2) return usage(io.err);
    if (argv[1] == "--help" || argv[1] == "-h") {
        // Help that was asked for goes to stdout and counts as success, so the code returned by
        // usage is dropped; a missing or unknown command prints the same text to stderr and
        // returns that code.
        usage(io.out);
        return kOk;
    }
    for (const Subcommand& s : Subcommands()) {
        if (argv[1] != s.name) continue;
        const Args rest(argv.begin() + 2, argv.end());
        // Caught here because Parse does not know --help. It wins wherever it stands, even in the
        // place of an option's value, and the command is not run.
        if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
            io.out << "usage: zlbarc " << s.name << " " << s.usage << "\n  " << s.help << "\n";
            return kOk;
        }
        return s.run(rest, io);
    }
    io.err << "zlbarc: unknown command " << argv[1] << "\n";
    return usage(io.err);
}

} // namespace zlbarc
