#include "HostAddress.h"
#include "Schedule.h"

#include <gtest/gtest.h>

namespace vrex {
namespace {

struct BoundaryCase {
    std::uint16_t count;
    std::uint8_t minutes;
    bool boundary;
};
void PrintTo(const BoundaryCase& c, std::ostream* os)
{
    *os << c.count << " of " << int(c.minutes);
}

class IntervalBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(IntervalBoundary, IsReachedOrPassedCount)
{
    EXPECT_EQ(isIntervalBoundary(GetParam().count, GetParam().minutes), GetParam().boundary);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntervalBoundary,
                         testing::Values(BoundaryCase{4, 5, false}, BoundaryCase{5, 5, true},
                                         BoundaryCase{20, 10, true}, BoundaryCase{1, 0, false},
                                         BoundaryCase{65535, 0, false}, BoundaryCase{0, 0, true},
                                         BoundaryCase{1, 1, true}, BoundaryCase{0, 1, false}));

TEST(StatusLines, AreTheFixedTextsWithTheirBlanks)
{
    TFrontCfg cfg;
    cfg.Minutes = 15;
    cfg.Mode = 1;
    EXPECT_EQ(startupLine(cfg, "192.168.1.2").view(),
              "Initialise OK, IP scan intervall 15 Minutes 192.168.1.2");
    cfg.Mode = 2;
    EXPECT_EQ(startupLine(cfg, "ignored").view(), "Initialise OK, Intervall 15 Minutes");
    cfg.Mode = 0;
    cfg.Minutes = 0;
    EXPECT_EQ(startupLine(cfg, "").view(), "Initialise OK, Intervall 0 Minutes");
    EXPECT_EQ(startLine("h.example.org").view(), "Start VREX on h.example.org");
    EXPECT_EQ(updateLine("h", "10.0.0.1").view(), "Update h 10.0.0.1");
    EXPECT_EQ(updateLine("", "0.0.0.0").view(), "Update  0.0.0.0");
    EXPECT_EQ(stopLine("").view(), "Stop VREX on ");
    EXPECT_EQ(updaterParameters("").view(), "--host ");
    EXPECT_EQ(updaterParameters(std::string(50, 'h')).size(), 57u);
}

TEST(HostAddress, IsFourDecimalBytesMostSignificantFirst)
{
    EXPECT_EQ(formatHostId(0xC0A80102).view(), "192.168.1.2");
    EXPECT_EQ(formatHostId(0).view(), "0.0.0.0");
    EXPECT_EQ(formatHostId(0xFFFFFFFF).view(), "255.255.255.255");
    EXPECT_EQ(formatHostId(0x0A00FF09).view(), "10.0.255.9");
}

TEST(HostAddress, FallsBackToTheFirstUsableInterface)
{
    EXPECT_EQ(firstUsableAddress({}), 0u);
    EXPECT_EQ(firstUsableAddress({{"lo", true, true, 0x7F000001},
                                  {"eth0", false, false, 0x0A000001},
                                  {"wlan0", true, false, 0xC0A80002},
                                  {"eth1", true, false, 0xC0A80003}}),
              0xC0A80002u);
    EXPECT_EQ(firstUsableAddress({{"lo", true, true, 0x7F000001}}), 0u);
}

TEST(HostAddress, TheSystemSourceGivesADottedAddress)
{
    SystemAddressSource source;
    const std::string text = formatHostId(source.hostId()).str();
    EXPECT_GE(text.size(), 7u);
    EXPECT_LE(text.size(), 15u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 3);
}

} // namespace
} // namespace vrex
