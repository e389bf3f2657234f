// The manuals against the programs' own help: every switch of the updater's
// /? text and every code of its table of outcomes, every outcome its run log
// can end with, and every switch of mkupdate --help and zlbarc --help stand
// in the manuals' tables, and the tables name nothing that the programs
// lack. A switch added to a program without its row, or a row left behind
// when a switch goes, fails here, not in front of a reader.
#include "TestUtil.h"
#include "tools/zlbarc/ZlbArc.h"
#include "updater/RunLog.h"
#include "updater/Startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

std::string Doc(const std::string& name) {
    std::ifstream f(std::string(QV_SOURCE_DIR) + "/docs/" + name, std::ios::binary);
    EXPECT_TRUE(f) << name;
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A table line's cells, trimmed, with their code marks taken away; "\|"
// is a bar inside a cell.
Row Cells(const std::string& line) {
    Row cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (line[i] == '|') {
            cells.push_back(Trim(cell));
            cell.clear();
        } else if (line[i] != '`') {
            cell += line[i];
        }
    }
    return cells;
}

// The rows of the table whose first heading cell is First, in the section of
// Doc that starts with the line Heading (up to the next heading of its
// level or above). Fails the test when there is none.
std::vector<Row> Table(const std::string& Doc, const std::string& Heading,
                       const std::string& First) {
    const auto lines = Lines(Doc);
    const size_t level = Heading.find(' ');
    size_t i = 0;
    while (i < lines.size() && lines[i] != Heading)
        ++i;
    EXPECT_LT(i, lines.size()) << "no section " << Heading;
    for (++i; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const size_t hashes = l.find_first_not_of('#');
        if (hashes > 0 && hashes <= level && hashes < l.size() && l[hashes] == ' ') break;
        if (l.rfind("|", 0) != 0 || Cells(l).empty() || Cells(l)[0] != First) continue;
        std::vector<Row> rows;
        for (i += 2; i < lines.size() && lines[i].rfind("|", 0) == 0; ++i)
            rows.push_back(Cells(lines[i]));
        return rows;
    }
    ADD_FAILURE() << "no table headed \"" << First << "\" in " << Heading;
    return {};
}

// "/log=\"FILE\"" -> "/log", "--level N" -> "--level".
std::string SwitchName(const std::string& cell) {
    return cell.substr(0, cell.find_first_of("= "));
}

std::set<std::string> Matches(const std::string& text, const std::regex& re) {
    std::set<std::string> found;
    for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m)
        found.insert((*m)[1]);
    return found;
}

std::string Output(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    status = pclose(p);
    return out;
}

const std::string& Admin() {
    static const std::string doc = Doc("administrators.md");
    return doc;
}

const std::string& Vendor() {
    static const std::string doc = Doc("vendors.md");
    return doc;
}

} // namespace

// The lines of /? that start with a switch and a tab, against the switch
// table; each switch in the table, passed as the system passes it (quotes
// taken away), is one the program takes.
TEST(DocsTables, UpdaterSwitches) {
    std::set<std::string> help;
    for (const auto& line : Lines(upd::HelpText()))
        if (line.rfind("/", 0) == 0 && line.find('\t') != std::string::npos)
            help.insert(SwitchName(line.substr(0, line.find('\t'))));
    ASSERT_FALSE(help.empty()) << "no switch found in the help text";

    std::set<std::string> documented;
    for (const auto& row : Table(Admin(), "## Switches and exit codes", "switch")) {
        documented.insert(SwitchName(row[0]));
        std::string arg = row[0];
        std::erase(arg, '"');
        EXPECT_EQ(upd::ParseStartOptions({arg}).Mistake, "") << "documented, not taken: " << row[0];
    }
    for (const auto& s : help)
        EXPECT_TRUE(documented.count(s)) << "in /?, not in the switch table: " << s;
}

// The exit codes, from the updater's table of outcomes as /? shows them
// ("Kody wyjścia: 0 zainstalowano, 1 brak aktualizacji, ..."), against the
// exit code table: each code in the row of that code, with the help's own
// words; each row a code that some outcome ends with.
TEST(DocsTables, UpdaterExitCodes) {
    const std::string text = upd::HelpText();
    std::map<std::string, std::string> help; // code -> its words in /?, "1 brak aktualizacji"
    std::set<std::string> codes;
    for (const auto& row : upd::kOutcomes) {
        const std::string code = std::to_string(row.Code);
        codes.insert(code);
        if (!*row.HelpText) continue;
        help[code] = code + " " + row.HelpText;
        EXPECT_NE(text.find(help[code]), std::string::npos) << "not in /?: " << help[code];
    }
    ASSERT_FALSE(help.empty());

    std::map<std::string, std::string> documented; // code -> its "/? says" cell
    for (const auto& row : Table(Admin(), "## Switches and exit codes", "code")) {
        ASSERT_EQ(row.size(), 3u) << row[0];
        documented[row[0]] = row[2];
        EXPECT_TRUE(codes.count(row[0])) << "documented, no outcome ends with it: " << row[0];
    }
    for (const auto& [code, words] : help) {
        ASSERT_TRUE(documented.count(code)) << "in /?, not in the exit code table: " << code;
        EXPECT_EQ(documented[code], words) << "the row of code " << code;
    }
    for (const auto& [code, words] : documented)
        EXPECT_TRUE(help.count(code)) << "documented, not in /?: " << code;
}

// Every outcome as the run log writes it as its last line, against the
// outcome table of the run log's section.
TEST(DocsTables, UpdaterOutcomes) {
    qvtest::TempDir dir;
    const std::string install = dir.Path() + "\\Quorvel\\";
    ASSERT_TRUE(rtl::ForceDirectories(install + "System"));
    std::set<std::string> written;
    for (const auto& row : upd::kOutcomes) {
        upd::TRunLog log;
        log.Open(install);
        log.Outcome(row.Outcome);
        const auto lines = Lines(qvtest::ReadFile(install + upd::kRunLogName));
        ASSERT_FALSE(lines.empty());
        std::string last = lines.back();
        if (last.ends_with("\r")) last.pop_back();
        const size_t text = last.find('\t', last.find('\t') + 1);
        ASSERT_NE(text, std::string::npos) << last;
        written.insert(last.substr(text + 1));
    }

    std::set<std::string> documented;
    for (const auto& row : Table(Admin(), "## The run log", "the run log's last line"))
        documented.insert(row[0]);
    EXPECT_EQ(documented, written);
}

// The options of mkupdate --help ("  --level N  ...") and its commands
// ("mkupdate manifest ...") against vendors.md's tables, both ways.
TEST(DocsTables, MkupdateSwitches) {
    int status = -1;
    const std::string help = Output("'" + std::string(QV_MKUPDATE) + "' --help", status);
    ASSERT_EQ(status, 0) << help;
    const auto options = Matches(help, std::regex(R"(\n  (--[a-z-]+))"));
    ASSERT_FALSE(options.empty()) << help;
    const auto commands = Matches(help, std::regex(R"(\n +mkupdate ([a-z]+) )"));

    std::set<std::string> documented, documentedCommands;
    for (const auto& row : Table(Vendor(), "## mkupdate", "switch"))
        documented.insert(SwitchName(row[0]));
    for (const auto& row : Table(Vendor(), "## mkupdate", "command")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(row[0], m, std::regex("^mkupdate ([a-z]+) "))) << row[0];
        documentedCommands.insert(m[1]);
    }
    EXPECT_EQ(documented, options);
    EXPECT_EQ(documentedCommands, commands);
}

// zlbarc's commands and each one's switches, from its table of subcommands
// and its --help, against vendors.md's tables, both ways.
TEST(DocsTables, ZlbarcCommandsAndSwitches) {
    std::ostringstream out, err;
    zlbarc::Io io{out, err, false};
    ASSERT_EQ(zlbarc::Main({"zlbarc", "--help"}, io), zlbarc::kOk);
    const std::string help = out.str();
    const std::regex option(R"((--[a-z-]+))");
    const auto options = Matches(help, option);
    ASSERT_FALSE(options.empty()) << help;

    std::set<std::string> commands, documentedCommands;
    for (const auto& s : zlbarc::Subcommands())
        commands.insert(s.name);
    for (const auto& row : Table(Vendor(), "## zlbarc", "command"))
        if (row[0].find('-') == std::string::npos) documentedCommands.insert(row[0]);
    EXPECT_EQ(documentedCommands, commands);

    std::set<std::string> documented;
    for (const auto& row : Table(Vendor(), "## zlbarc", "switch")) {
        ASSERT_EQ(row.size(), 3u) << row[0];
        const std::string name = SwitchName(row[0]);
        documented.insert(name);
        // The commands that take it, as the row names them and as each
        // command's usage says.
        std::set<std::string> named, taking;
        for (const auto& s : zlbarc::Subcommands())
            if (Matches(s.usage, option).count(name)) taking.insert(s.name);
        if (row[1] == "every command") {
            EXPECT_NE(help.find("Every command takes " + name), std::string::npos) << name;
            continue;
        }
        std::istringstream list(row[1]);
        for (std::string c; std::getline(list, c, ',');)
            named.insert(Trim(c));
        EXPECT_EQ(named, taking) << "the commands of " << name;
    }
    EXPECT_EQ(documented, options);
}
