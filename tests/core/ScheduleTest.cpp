#include "core/Schedule.h"
#include "core/HostAddress.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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

/// The system source's answer in a network namespace of its own, set up by the shell commands.
std::optional<std::string> addressInNamespace(const std::string& setup)
{
    int result[2];
    if (::pipe(result) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        if (::unshare(CLONE_NEWNET) != 0 || std::system(setup.c_str()) != 0) {
            ::_exit(1);
        }
        const std::string text = formatHostId(SystemAddressSource().hostId()).str();
        [[maybe_unused]] const ssize_t n = ::write(result[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(result[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

TEST(HostAddress, TheSystemSourcePrefersTheDefaultRoutesAddress)
{
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/ip")) {
        GTEST_SKIP() << "a network namespace of the test's own needs root and ip(8)";
    }
    struct Case {
        std::string setup;
        std::string address;
    };
    const std::string up = "ip link set lo up && ip addr add 10.2.2.2/32 dev lo && "
                           "ip addr add 10.3.3.3/32 dev lo";
    for (const Case& c : {
             Case{up + " && ip route add default dev lo src 10.3.3.3", "10.3.3.3"},
             Case{up + " && ip route add default dev lo src 10.2.2.2", "10.2.2.2"},
             // No default route, and only the loopback interface: no usable address.
             Case{up, "0.0.0.0"},
         }) {
        const auto address = addressInNamespace(c.setup + " >/dev/null 2>&1");
        ASSERT_TRUE(address) << "the namespace could not be made: " << c.setup;
        EXPECT_EQ(*address, c.address) << c.setup;
    }
}

} // namespace
} // namespace vrex
