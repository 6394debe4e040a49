// Text helpers shared by the window's behaviour and every toolkit: the
// conversions between the UTF-8 of the controls, code points, and the
// single-byte (Latin-1) text of the adapter's USB strings, and the rules for
// what an edit takes and how a list matches typed text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/form/form1_table.h"

namespace form {

// UTF-8 to code points; a malformed sequence gives U+FFFD per bad byte.
std::u32string toCodePoints(std::string_view utf8);
std::string toUtf8(std::u32string_view text);

// Single-byte text (Latin-1, as the adapter's strings are) to UTF-8 and back;
// a character above 0xFF becomes "?".
std::string latin1ToUtf8(std::string_view latin1);
std::string utf8ToLatin1(std::string_view utf8);

// Whether an edit with this filter takes the whole text.
bool textAccepted(TextFilter filter, std::u32string_view text);

// Index of the entry equal to `text`, ignoring case, or -1.
int matchingEntry(const std::vector<std::string> &items, std::string_view text);
// Index of the first entry that begins with `typed`, ignoring case, or -1
// (also for an empty text).
int firstEntryBeginningWith(const std::vector<std::string> &items, std::string_view typed);

}  // namespace form
