/*
 * Draws a progress bar on stderr by rewriting one line after a carriage return, and formats byte
 * counts for people. The constructor checks once for a terminal; without one the bar prints
 * nothing.
 */
#include "tools/cli/ProgressBar.h"

#include <cstdio>
#include <unistd.h>

namespace cli {

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)), enabled_(isatty(2) != 0) {}

ProgressBar::~ProgressBar() {
    if (enabled_ && lastPercent_ >= 0) std::fputc('\n', stderr);
}

void ProgressBar::Update(int64_t done, int64_t total) {
    if (!enabled_ || total <= 0) return;
    int percent = static_cast<int>(done * 100 / total);
    // The last percent starts at -1, so 0% is drawn too; further calls within one percent print
    // nothing.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    constexpr int width = 30;
    int filled = percent * width / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                 "##############################", width - filled, "", percent);
    std::fflush(stderr);
}

std::string HumanBytes(int64_t n) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(n);
    int u = 0;
    // Steps of 1000, not 1024: 1500000 becomes 1500, then 1.5, shown as "1.5 MB".
    while (v >= 1000 && u < 4)
        v /= 1000, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return buf;
}

} // namespace cli
