// The text the updater shows or logs.

#include "updater/model/Text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>

namespace vrex::updater {
namespace {

// Feeds shownText raw bytes and compares the whole result. Each byte that is not valid UTF-8
// becomes its own U+FFFD, so the three-byte surrogate gives three; a control character becomes one
// space, and a bidi control vanishes without one.
TEST(Messages, WhatIsShownIsShortValidTextWithoutControlOrBidiCharacters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain words", "plain words"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},
        {"raw \xFF\xFE", "raw \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"line\nbreak\ttab\x1B[31m", "line break tab [31m"},
        {"c1 \xC2\x85 del \x7F", "c1   del  "},
        {"rlo \xE2\x80\xAE"
         "txt.exe \xE2\x81\xA6x",
         "rlo txt.exe x"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(shownText(in), out) << in;
    }
    EXPECT_EQ(shownText(std::string(1000, 'a')).size(), LongestShownText);
    EXPECT_EQ(shownText(std::string(1000, 'a')).substr(LongestShownText - 3), "...");
    // Cut at a character's end: never half of one.
    std::string manyEuros;
    for (int i = 0; i < 200; ++i) {
        manyEuros += "\xE2\x82\xAC";
    }
    // Of the 11 bytes allowed, the dots take 3 and leave 8: two euro signs fill 6, a third would
    // need 9, so the result is 9 bytes.
    const std::string cut = shownText(manyEuros, 11);
    EXPECT_EQ(cut, "\xE2\x82\xAC\xE2\x82\xAC...");
}

} // namespace
} // namespace vrex::updater
