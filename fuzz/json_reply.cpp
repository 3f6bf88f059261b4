// Any bytes at all as the body of a web API's reply: parsed whole or refused, never read beyond,
// nested input bounded; what is read as strings survives quoting and parsing again; what a run
// records of the answer leaves a state file that reads back.

#include "ReadBack.h"
#include "updater/services/Json.h"
#include "updater/services/Services.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

/// Every string of a value, its keys too, must read back the same once written.
void checkStrings(const vrex::updater::Json& value)
{
    using vrex::updater::Json;
    const auto roundTrip = [](const std::string& text) {
        const auto again =
            vrex::updater::parseJson(vrex::updater::JsonWriter::array().item(text).text());
        if (!again || again->arrayItems().size() != 1 ||
            again->arrayItems()[0].type != Json::Type::String ||
            again->arrayItems()[0].text != text) {
            std::abort();
        }
    };
    if (value.type == Json::Type::String) {
        roundTrip(value.text);
    }
    // A number is read as an integer only when it is one and fits: 1e300 or 2^64 is not.
    if (const auto whole = value.integer();
        whole && std::to_string(*whole) != value.text && value.text != "-0") {
        std::abort();
    }
    vrex::updater::keptTtl(&value, 60, 86400, 300);
    for (const std::string& key : value.keys) {
        roundTrip(key);
    }
    for (const Json& item : value.items) {
        checkStrings(item);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vrex::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = parseJson(text)) {
        checkStrings(*parsed);
    }
    const CloudflareReply reply = readCloudflareReply(text);
    vrex::fuzz::recordAndReadBack(cloudflareFailure(400, reply, "h.example", "x"));
    vrex::fuzz::recordAndReadBack(namecheapOutcome(200, text, "h.example"));
    vrex::fuzz::recordAndReadBack(duckDnsOutcome(200, text, "h.example"));
    return 0;
}
