// Any bytes at all as vrex.state: read whole or refused; what is read is written back and read
// again to the same. The same bytes as a name server's answer: what the state keeps of it reads
// back.

#include "updater/model/State.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

/// Whatever a resolver or a name server answers, its words split at line ends into addresses
/// and servers: what the state keeps of it reads back.
void lookupOf(const std::string& text)
{
    vrex::updater::Looked looked;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            std::string item = text.substr(start, i - start);
            (item.size() % 2 == 0 ? looked.addresses : looked.servers).push_back(std::move(item));
            start = i + 1;
        }
    }
    vrex::updater::State state;
    vrex::updater::HostState& host = state.entry("home.example.org");
    host.v4.address = "203.0.113.7";
    vrex::updater::recordLookup(host.v4, looked, 1'800'000'000);
    if (!vrex::updater::parseState(vrex::updater::stateText(state))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    lookupOf(text);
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
