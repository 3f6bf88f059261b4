/*
 * Brings host names into one comparable form and back into readable script. A name loses its final
 * dot and its wildcard label, then is lower-cased if it is plain ASCII, or else goes through
 * libidn2 as UTF-8 and gets the wildcard back. Comparison runs both names through that same path.
 * Nothing is kept between calls.
 */
#include "updater/model/DnsName.h"

#include <algorithm>
#include <cstdlib>
#include <idn2.h>
#include <memory>

namespace vrex::updater {

namespace {

// The lead byte gives the sequence length, and the bounds check comes before the continuation
// bytes are read. A Latin-1 "ü" (0xFC) matches no lead pattern, so its length is 0 and the text is
// refused.
bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80         ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Each byte from 0x80 up becomes two: 0xFC gives 0xC3 (0xC0 | 3) and 0xBC (0x80 | 0x3C).
std::string latin1ToUtf8(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// libidn2 hands out C-allocated strings, which unique_ptr's default delete must not release.
struct Free {
    void operator()(char* p) const { std::free(p); }
};

} // namespace

bool isWildcard(std::string_view name)
{
    // A bare "*." is no wildcard, so removing the two characters always leaves a name.
    return name.size() > 2 && name.substr(0, 2) == "*.";
}

std::optional<std::string> asciiName(std::string_view name)
{
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    const bool wildcard = isWildcard(name);
    if (wildcard) {
        name.remove_prefix(2);
    }
    // libidn2 takes a C string and would stop at an embedded NUL, converting only part of the
    // name.
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string result;
    if (ascii) {
        result = lowerAscii(name);
    } else {
        const std::string utf8 = isUtf8(name) ? std::string(name) : latin1ToUtf8(name);
        char* out = nullptr;
        if (idn2_to_ascii_8z(utf8.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) !=
            IDN2_OK) {
            std::free(out);
            return std::nullopt;
        }
        const std::unique_ptr<char, Free> owned(out);
        result = lowerAscii(out);
    }
    return wildcard ? "*." + result : result;
}

std::string unicodeName(std::string_view name)
{
    const std::string text(name);
    if (text.find("xn--") == std::string::npos && text.find("XN--") == std::string::npos) {
        return text;
    }
    char* out = nullptr;
    if (idn2_to_unicode_8z8z(text.c_str(), &out, 0) != IDN2_OK) {
        std::free(out);
        return text;
    }
    const std::unique_ptr<char, Free> owned(out);
    // The returned string is copied from the buffer before owned releases it.
    return out;
}

bool sameDnsName(std::string_view a, std::string_view b)
{
    // A name that is no host name ("@", "" for a zone's own records) is compared as it is.
    const auto form = [](std::string_view name) {
        // The fallback to lowerAscii needs the dot gone too, not only asciiName.
        if (!name.empty() && name.back() == '.') {
            name.remove_suffix(1);
        }
        return asciiName(name).value_or(lowerAscii(name));
    };
    return form(a) == form(b);
}

} // namespace vrex::updater
