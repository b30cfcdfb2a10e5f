// UTF-16 <-> UTF-8 conversion for wide text at the exported interface and in stored records.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Converts UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// Converts a null-terminated UTF-16 string; null gives an empty string.
std::string utf16ToUtf8(const char16_t* text);

// Converts UTF-8 to UTF-16. Returns false (and leaves out) when the input is not valid UTF-8.
bool utf8ToUtf16(std::string_view text, std::u16string& out);
// As above, with invalid sequences replaced by U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Length of a null-terminated UTF-16 string, at most max characters (max when no terminator).
size_t utf16Length(const char16_t* text, size_t max);

}  // namespace platform
