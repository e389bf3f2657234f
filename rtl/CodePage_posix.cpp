// The posix backend of the ANSI code page, for the native builds: archive names through iconv,
// in Windows-1250 unless a tool chooses another.
#include "rtl/CodePage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iconv.h>

namespace rtl {

namespace {

constexpr unsigned kDefaultCodePage = 1250;
std::atomic<unsigned> chosen{0}; // set once by a tool, read by its workers

std::string IconvName(unsigned cp) {
    return cp == 65001 ? "UTF-8" : "CP" + std::to_string(cp);
}

class Converter {
public:
    explicit Converter(unsigned cp) : cd_(iconv_open("UTF-8", IconvName(cp).c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

} // namespace

unsigned AnsiCodePage() {
    const unsigned cp = chosen;
    return cp ? cp : kDefaultCodePage;
}

bool SetAnsiCodePage(unsigned CodePage) {
    if (CodePage != 0 && !Converter(CodePage).ok()) return false;
    chosen = CodePage;
    return true;
}

std::string AnsiToUtf8(std::string_view Text) {
    return CodePageToUtf8(AnsiCodePage(), Text);
}

std::string CodePageToUtf8(unsigned CodePage, std::string_view Text) {
    if (std::all_of(Text.begin(), Text.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::string(Text);
    Converter conv(CodePage);
    if (!conv.ok()) return std::string(Text);
    std::string out;
    char* in = const_cast<char*>(Text.data());
    size_t inLeft = Text.size();
    char buf[256];
    // Some converters (1255, 1258) hold a letter back until they know that no
    // combining mark follows; a flush hands it out.
    auto flush = [&] {
        char* to = buf;
        size_t toLeft = sizeof buf;
        iconv(conv.get(), nullptr, nullptr, &to, &toLeft);
        out.append(buf, static_cast<size_t>(to - buf));
    };
    while (inLeft > 0) {
        char* to = buf;
        size_t toLeft = sizeof buf;
        const size_t rc = iconv(conv.get(), &in, &inLeft, &to, &toLeft);
        out.append(buf, static_cast<size_t>(to - buf));
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // An undefined byte, or a sequence cut short at the end.
        flush();
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
    }
    flush();
    return out;
}

} // namespace rtl
