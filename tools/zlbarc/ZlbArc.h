#pragma once
// zlbarc: the archive component on the command line, for the people who
// produce and check updates. Each subcommand is one entry of a table, so a
// new one is a function and a line.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zlbarc {

// Where a subcommand writes: results to out, errors and progress to err.
struct Io {
    std::ostream& out;
    std::ostream& err;
    bool progress; // draw a progress bar on err (only when it is a terminal)
};

using Args = std::vector<std::string>;

// A one-line progress bar on io.err, drawn only when io.progress is set.
class ProgressBar {
public:
    explicit ProgressBar(Io& io) : io_(io) {}
    ~ProgressBar() { Clear(); }
    void Show(int64_t done, int64_t total);
    void Clear();

private:
    Io& io_;
    int last_ = -1;
    bool shown_ = false;
};

struct Subcommand {
    const char* name;
    const char* usage; // the arguments after the name
    const char* help;  // one line
    int (*run)(const Args& args, Io& io);
};

// Exit codes.
constexpr int kOk = 0;
constexpr int kFailed = 1; // the archive or an entry failed
constexpr int kUsage = 2;

const std::vector<Subcommand>& Subcommands();

// argv[0] is the program; argv[1] the subcommand.
int Main(const Args& argv, Io& io);

// The subcommands, for reuse by other tools.
int List(const Args& args, Io& io);
int Test(const Args& args, Io& io);
int Extract(const Args& args, Io& io);
int Create(const Args& args, Io& io);

// A name from an archive as it may be printed: control characters, DEL and
// bytes that are not part of printable UTF-8 are shown as \xNN escapes, so a
// name cannot fake lines of output or send terminal commands.
std::string Escaped(const std::string& s);

// Whether stderr is a terminal (platform file).
bool StderrIsTerminal();
// The command line as UTF-8, like every string inside (platform file; on
// Windows the console is also set to show UTF-8).
Args ProgramArguments(int argc, char** argv);

} // namespace zlbarc
