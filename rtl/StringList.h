/*
 * Holds strings in the order they were added, duplicates and empty ones included, behind an
 * abstract list that callers can use without knowing the storage. A free function cuts text into
 * lines, independent of the list classes.
 */
#pragma once
// An ordered list of single-byte strings.
#include <string>
#include <vector>

namespace rtl {

class TStrings {
public:
    virtual ~TStrings() = default;
    virtual void Add(const std::string& s) = 0;
    virtual int Count() const = 0;
    virtual const std::string& operator[](int index) const = 0;
    virtual void Clear() = 0;
};

class TStringList : public TStrings {
public:
    void Add(const std::string& s) override { items_.push_back(s); }
    int Count() const override { return static_cast<int>(items_.size()); }
    const std::string& operator[](int index) const override {
        // A negative index turns into a huge unsigned one, so at() throws std::out_of_range for it
        // too.
        return items_.at(static_cast<size_t>(index));
    }
    void Clear() override { items_.clear(); }
    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
};

// The lines of Text, split at each LF; empty text holds no line.
inline std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> lines;
    for (size_t start = 0; !Text.empty();) {
        const size_t nl = Text.find('\n', start);
        // An LF at the end yields a last empty line: "a\nb\n" gives "a", "b" and "". A CR before
        // the LF stays in the line.
        lines.push_back(Text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

} // namespace rtl
