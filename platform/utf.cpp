/*
 * Converts between UTF-8 and UTF-16 one code point at a time: a decoding step yields a char32_t,
 * and an append helper encodes it in the other form. Malformed input never passes through as it
 * is. The converters replace it with U+FFFD, except the bool form of utf8ToUtf16, which refuses
 * the whole text.
 */
#include "platform/utf.h"

namespace platform {

namespace {

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // The 20 bits left are split into two halves of 10: U+1F600 leaves 0xF600, which gives
        // D83D DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Decodes one code point at text[i]; advances i. Returns U+FFFFFFFF on an invalid sequence
// (i then advances by one byte).
char32_t decodeUtf8(std::string_view text, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t c;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        c = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFFFFFF;
    }
    // The sequence is cut off by the end of the text; checking here keeps the loop below within
    // bounds.
    if (i + len > text.size()) {
        ++i;
        return 0xFFFFFFFF;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            // One byte only, so that the byte which broke the sequence is decoded afresh and not
            // lost.
            ++i;
            return 0xFFFFFFFF;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // The smallest value for each length, indexed by `len`. It rejects overlong forms: C0 80
    // decodes to 0, below 0x80. Surrogates and values above U+10FFFF are refused as well.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFFFFFF;
    }
    i += len;
    return c;
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner, including a high one at the very end.
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* text)
{
    if (!text)
        return {};
    return utf16ToUtf8(std::u16string_view(text));
}

bool utf8ToUtf16(std::string_view text, std::u16string& out)
{
    // Built aside, so `out` keeps its old content when the text is refused.
    std::u16string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = decodeUtf8(text, i);
        if (c == 0xFFFFFFFF)
            return false;
        appendUtf16(result, c);
    }
    out = std::move(result);
    return true;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = decodeUtf8(text, i);
        // One replacement per rejected byte: a text that ends in E2 82 gives two.
        appendUtf16(out, c == 0xFFFFFFFF ? 0xFFFD : c);
    }
    return out;
}

size_t utf16Length(const char16_t* text, size_t max)
{
    size_t n = 0;
    if (!text)
        return 0;
    // The limit is tested first, so a buffer of `max` units without a terminator is not read past
    // its end.
    while (n < max && text[n])
        ++n;
    return n;
}

}  // namespace platform
