#pragma once
// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#include <cstdint>
#include <string>

namespace cli {

class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar(); // ends the line if anything was drawn
    void Update(int64_t done, int64_t total);

private:
    std::string label_;
    bool enabled_;
    int lastPercent_ = -1;
};

// "1.5 MB" style sizes for summaries.
std::string HumanBytes(int64_t n);

} // namespace cli
