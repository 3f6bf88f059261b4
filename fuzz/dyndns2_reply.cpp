// Any reply at all from a dyndns2 service: only "good" and "nochg" with a 2xx status are a
// success, and every other reply gets words for the user and leaves a state file that reads back.

#include "ReadBack.h"
#include "updater/services/Dyndns2.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const long status = 100 + (data[0] * 256 + data[1]) % 500;
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const vrex::updater::Reply reply = vrex::updater::classifyReply(status, body);
    const bool good = reply.code == "good" || reply.code == "nochg";
    if ((reply.kind == vrex::updater::ReplyClass::Success) !=
        (good && status >= 200 && status < 300)) {
        std::abort();
    }
    if (reply.kind != vrex::updater::ReplyClass::Success &&
        vrex::updater::replyMessage(reply, "h.example.org").empty()) {
        std::abort();
    }
    vrex::fuzz::recordAndReadBack(vrex::updater::replyOutcome(status, body, "h.example"));
    return 0;
}
