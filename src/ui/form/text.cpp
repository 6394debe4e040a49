/*
 * Converts text between UTF-8, code points and Latin-1, and decides what an edit accepts and which
 * list entry a text means. Code points are the common ground: the Latin-1 conversions go through
 * toCodePoints and toUtf8, and the list searches decode both sides first, so one element is one
 * character when lengths and prefixes are compared. Nothing here keeps state or reports an error;
 * bad input is replaced by a substitute character.
 */
#include "ui/form/text.h"

namespace form {

std::u32string toCodePoints(std::string_view utf8)
{
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte's top bits give the number of bytes that follow: 0xC3 >> 5 is 6, so one. A
        // stray continuation byte or 0xF8 and above gives -1.
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2
                                  : (lead >> 3) == 0x1E ? 3 : -1;
        char32_t c = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F
                                                                               : lead & 0x07;
        // A sequence cut off by the end of the text fails here, before the loop reads past it.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < utf8.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        static const char32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
        // ok implies extra >= 0, so the index is valid. Example: C0 80 decodes to 0, below the
        // 0x80 a two-byte form must reach.
        if (ok && (c < kLowest[static_cast<std::size_t>(extra)] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        // Only one byte is skipped, so a good character behind a broken lead survives: C3 41 gives
        // U+FFFD, then "A".
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += c;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string toUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // These values have no valid UTF-8 form; the substitute takes the three-byte branch below.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = U'\uFFFD';
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E4 gives C3 A4: the upper bits 3, then the lower six bits 0x24.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string latin1ToUtf8(std::string_view latin1)
{
    std::u32string points;
    points.reserve(latin1.size());
    // Without the step through unsigned char, a signed char from 0x80 up would turn into a huge
    // code point and end as U+FFFD.
    for (char c : latin1)
        points += static_cast<char32_t>(static_cast<unsigned char>(c));
    return toUtf8(points);
}

std::string utf8ToLatin1(std::string_view utf8)
{
    std::string out;
    for (char32_t c : toCodePoints(utf8))
        out += static_cast<char>(c <= 0xFF ? c : U'?');
    return out;
}

bool textAccepted(TextFilter filter, std::u32string_view text)
{
    for (char32_t c : text) {
        switch (filter) {
        case TextFilter::Any:
            break;
        case TextFilter::SingleByte:
            if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0xFF)
                return false;
            break;
        case TextFilter::Digits:
            if (c < U'0' || c > U'9')
                return false;
            break;
        }
    }
    return true;
}

namespace {

// Simple case folding for the letters the lists hold (ASCII and Latin-1).
char32_t folded(char32_t c)
{
    // 0xD7 is the multiplication sign; adding 0x20 would make it equal to the division sign 0xF7.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    return c;
}

bool beginsWith(std::u32string_view text, std::u32string_view prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (folded(text[i]) != folded(prefix[i]))
            return false;
    return true;
}

}  // namespace

int matchingEntry(const std::vector<std::string> &items, std::string_view text)
{
    const std::u32string wanted = toCodePoints(text);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::u32string entry = toCodePoints(items[i]);
        // Equal length plus a matching prefix means equality, so an empty text matches only an
        // empty entry.
        if (entry.size() == wanted.size() && beginsWith(entry, wanted))
            return static_cast<int>(i);
    }
    return -1;
}

int firstEntryBeginningWith(const std::vector<std::string> &items, std::string_view typed)
{
    const std::u32string prefix = toCodePoints(typed);
    // Every entry begins with an empty prefix, so without this an emptied field would match entry
    // 0.
    if (prefix.empty())
        return -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (beginsWith(toCodePoints(items[i]), prefix))
            return static_cast<int>(i);
    return -1;
}

}  // namespace form
