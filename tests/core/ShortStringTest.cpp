#include "core/ShortString.h"
#include "core/FrontCfg.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vrex {
namespace {

TEST(ShortString, AssignmentCutsToCapacityAndKeepsTheBytesBehind)
{
    ShortString<10> s = "abcdefghijKLMN";
    EXPECT_EQ(s.view(), "abcdefghij");
    s = "xyz";
    EXPECT_EQ(s.view(), "xyz");
    EXPECT_EQ(s.lengthByte(), 3);
    EXPECT_EQ(std::string(s.rawChars(), 10), "xyzdefghij");
}

TEST(ShortString, LengthByteAboveCapacityNeverReachesBeyondTheString)
{
    TFrontCfg cfg;
    std::string bytes(sizeof cfg, 'A');
    bytes[0] = '\xFF';
    std::memcpy(&cfg, bytes.data(), bytes.size());
    cfg.Minutes = 7;
    EXPECT_EQ(cfg.Domain.size(), 50u);
    EXPECT_EQ(cfg.Domain.view(), std::string(50, 'A'));
    cfg.Domain.repairLength();
    EXPECT_EQ(cfg.Domain.lengthByte(), 50);
}

TEST(ShortString, JoiningStopsAt255Characters)
{
    const std::string a(200, 'a'), b(100, 'b');
    const Str255 joined = join({a, b, "tail"});
    EXPECT_EQ(joined.size(), 255u);
    EXPECT_EQ(joined.view(), a + std::string(55, 'b'));
}

TEST(ShortString, AnyByteIsACharacter)
{
    std::string all;
    for (int c = 1; c < 51; ++c) {
        all += static_cast<char>(c * 5);
    }
    ShortString<50> s = all;
    EXPECT_EQ(s.view(), all);
    EXPECT_FALSE(s == ShortString<15>(all));
    EXPECT_TRUE(ShortString<15>(all) == all.substr(0, 15));
}

} // namespace
} // namespace vrex
