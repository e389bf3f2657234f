// Names folded as Windows folds them, natively: ICU's simple case mappings
// cut down to the pairs the system's upper-case table holds.
#include "rtl/NameCase.h"

#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace rtl {

namespace {

// The UTF-16 units of a UTF-8 name, one at a time, each through the
// upper-case table as Windows holds it: Unicode's simple upper-case mapping,
// kept only where the capital's own small letter is the letter mapped. That
// leaves out the mappings that fold a variant into another letter's capital
// (ı to I, ς to Σ, ſ to S, µ to Μ, ǅ to Ǆ), which Windows' table does not hold.
class TUpperUnits {
public:
    explicit TUpperUnits(std::string_view Name) : s(Name) {}
    // The next unit; false at the end.
    bool Next(uint16_t& Unit) {
        if (pending) {
            Unit = pending;
            pending = 0;
            return true;
        }
        if (static_cast<size_t>(at) >= s.size()) return false;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
        if (c < 0) c = 0xFFFD;
        if (c > 0xFFFF) {
            // A surrogate pair: no table entry maps either unit.
            Unit = static_cast<uint16_t>(U16_LEAD(c));
            pending = static_cast<uint16_t>(U16_TRAIL(c));
            return true;
        }
        const UChar32 upper = u_toupper(c);
        Unit = static_cast<uint16_t>(upper != c && upper <= 0xFFFF && u_tolower(upper) == c ? upper
                                                                                            : c);
        return true;
    }

private:
    std::string_view s;
    int32_t at = 0;
    uint16_t pending = 0;
};

void AppendUnit(std::string& Key, uint16_t Unit) {
    Key += static_cast<char>(Unit >> 8);
    Key += static_cast<char>(Unit & 0xFF);
}

} // namespace

std::string FoldedName(std::string_view Name) {
    std::string key;
    key.reserve(Name.size() * 2);
    TUpperUnits units(Name);
    for (uint16_t u = 0; units.Next(u);)
        AppendUnit(key, u);
    return key;
}

int CompareNames(std::string_view A, std::string_view B) {
    TUpperUnits a(A), b(B);
    for (;;) {
        uint16_t x = 0, y = 0;
        const bool moreA = a.Next(x), moreB = b.Next(y);
        if (!moreA || !moreB) return moreA - moreB;
        if (x != y) return x < y ? -1 : 1;
    }
}

} // namespace rtl
