// Any bytes at all as the body of a web API's reply: parsed whole or refused, never read beyond,
// nested input bounded; what is read as strings survives quoting and parsing again.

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
    cloudflareFailure(400, reply, "h.example", "x");
    if (reply.json && reply.json->type == Json::Type::String) {
        const auto again = parseJson(jsonQuoted(reply.json->text));
        if (!again || again->text != reply.json->text) {
            std::abort();
        }
    }
    namecheapOutcome(200, text, "h.example");
    duckDnsOutcome(200, text, "h.example");
    return 0;
}
