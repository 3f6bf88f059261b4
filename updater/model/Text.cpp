/*
 * Makes foreign text fit to show and strips blanks around text. shownText takes one character at a
 * time from decode, lets isControl and reordersText decide what becomes of it, and counts the
 * bytes it writes, not those it reads. trimmed returns a view into its argument, so the caller's
 * text must outlive the result.
 */
#include "updater/model/Text.h"

#include <cstdint>

namespace vrex::updater {

namespace {

/// The code point at the start of text and its length in bytes; length 0 when the bytes there
/// are no well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF are not).
std::pair<std::uint32_t, std::size_t> decode(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(0);
    if (first < 0x80) {
        return {first, 1};
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2, value = first & 0x1F, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, value = first & 0x0F, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, value = first & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {0, 0};
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // E2 82 AC gives 2, then 0x82, then 0x20AC, which is at least 0x800 and passes. C0 80 gives 0,
    // below its least of 0x80, and is refused as overlong.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {0, 0};
    }
    return {value, length};
}

bool isControl(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool reordersText(std::uint32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string shownText(std::string_view text, std::size_t most)
{
    constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    constexpr std::string_view Ellipsis = "...";
    std::string out;
    while (!text.empty()) {
        auto [c, length] = decode(text);
        std::string_view piece = text.substr(0, length);
        if (length == 0) {
            piece = Replacement;
            // A bad byte is consumed alone and decoding resumes at the next one; with length left
            // at 0 the loop would not advance.
            length = 1;
        } else if (isControl(c)) {
            piece = " ";
        } else if (reordersText(c)) {
            piece = {};
        }
        // With most at 8, "abcdefghij" has filled out with "abcdefgh" when "i" no longer fits;
        // three characters are dropped and "abcde..." is returned. If most is below 3, out is
        // emptied and just that many dots remain.
        if (out.size() + piece.size() > most) {
            // Cut at a character's end, with room for the sign that something was cut.
            while (out.size() + Ellipsis.size() > most && !out.empty()) {
                std::size_t back = out.size() - 1;
                while (back > 0 && (static_cast<std::uint8_t>(out[back]) & 0xC0) == 0x80) {
                    --back;
                }
                out.resize(back);
            }
            return out + std::string(Ellipsis.substr(0, most - out.size()));
        }
        out += piece;
        text.remove_prefix(length);
    }
    return out;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view Blanks = " \t\r\n\v\f";
    const std::size_t start = text.find_first_not_of(Blanks);
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(Blanks) - start + 1);
}

} // namespace vrex::updater
