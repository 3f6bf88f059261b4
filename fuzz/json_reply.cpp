// Any bytes at all as the body of a web API's reply: parsed whole or refused, never read beyond,
// nested input bounded; what is read as strings survives quoting and parsing again; what a run
// records of the answer leaves a state file that reads back.

#include "ReadBack.h"
#include "updater/Json.h"
#include "updater/Services.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vrex::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CloudflareReply reply = readCloudflareReply(text);
    if (reply.json && reply.json->type == Json::Type::String) {
        const auto again = parseJson(jsonQuoted(reply.json->text));
        if (!again || again->text != reply.json->text) {
            std::abort();
        }
    }
    vrex::fuzz::recordAndReadBack(cloudflareFailure(400, reply, "h.example", "x"));
    vrex::fuzz::recordAndReadBack(namecheapOutcome(200, text, "h.example"));
    vrex::fuzz::recordAndReadBack(duckDnsOutcome(200, text, "h.example"));
    return 0;
}
