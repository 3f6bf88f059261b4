// Any bytes at all as vrex.state: read whole or refused; what is read is written back and read
// again to the same.

#include "updater/model/State.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = vrex::updater::parseState(text);
    if (!parsed) {
        return 0;
    }
    vrex::updater::State& state = *parsed;
    const std::string again = vrex::updater::stateText(state);
    const auto back = vrex::updater::parseState(again);
    if (!back || vrex::updater::stateText(*back) != again) {
        std::abort();
    }
    const vrex::updater::Addresses now{"10.0.0.1", "2001:db8::1"};
    for (const auto& host : state.hosts) {
        vrex::updater::pauseOf(host, 1'800'000'000, "stamp");
        vrex::updater::isUnchanged(host, now, 1'800'000'000, host.configStamp);
        vrex::updater::isReminderDue(host, 1'800'000'000);
    }
    return 0;
}
