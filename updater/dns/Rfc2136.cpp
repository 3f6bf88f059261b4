#include "updater/dns/Rfc2136.h"

#include "updater/dns/DnsMessage.h"
#include "updater/dns/Transport.h"
#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/net/Https.h"

#include <cstdio>
#include <ctime>
#include <sys/random.h>

namespace vrex::updater {

namespace {

constexpr auto AttemptWait = std::chrono::milliseconds(1500);

std::uint64_t clockNow()
{
    return static_cast<std::uint64_t>(std::time(nullptr));
}

/// Keeps reply as the hint to tell when none is kept yet, or when it says more than the one kept:
/// an unsigned refusal of the key tells the user what is probably wrong.
void keepMostTelling(std::optional<UpdateReply>& kept, const UpdateReply& reply)
{
    if (!kept || (isUnsignedKeyRefusal(reply) && !isUnsignedKeyRefusal(*kept))) {
        kept = reply;
    }
}

} // namespace

Outcome updateByDnsUpdate(const Config& config, const std::string& host, const Addresses& addresses,
                          const Deadline& deadline)
{
    const auto failed = [&](const std::string& why) {
        return Outcome::failure("", why + notUpdated(host));
    };
    const auto server = parseNameServer(config.server);
    const auto secret = decodeBase64(config.password);
    if (!server || !secret) {
        return failed("vrex.conf: server or password cannot be used");
    }
    const TsigKey key{config.user, config.password, config.algorithm};
    std::uint16_t id = 0;
    while (id == 0) {
        if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
            return failed("no random message ID could be made");
        }
    }
    const auto query = buildUpdate(config.zone, host, config.ttlSeconds(), addresses, key, id);
    if (!query) {
        return failed("vrex.conf: zone or host cannot form a DNS update");
    }
    const auto serverAddresses = resolveServer(server->host, server->port, deadline);
    if (!serverAddresses) {
        return failed(serverAddresses.error());
    }
    std::string error;
    std::optional<UpdateReply> unverified;
    for (const sockaddr_storage& address : *serverAddresses) {
        for (int tries = 0; tries < 2 && deadline.remaining().count() > 0; ++tries) {
            std::optional<UpdateReply> answer;
            std::optional<UpdateReply> heardUnsigned;
            // Only the reply signed with the key ends the wait; any other is logged and kept as
            // a hint, since anybody on the path can send it.
            const auto listen = [&](const std::vector<std::uint8_t>& message) {
                const UpdateReply reply = readUpdateReply(message, *query, key, clockNow());
                if (!reply.matches) {
                    return Heard::Ignored;
                }
                // Only a signed reply decides, its TC bit included: an unsigned one must not
                // move the exchange anywhere.
                if (reply.truncated && reply.signedByKey) {
                    return Heard::Truncated;
                }
                if (reply.signedByKey) {
                    answer = reply;
                    return Heard::Taken;
                }
                std::fprintf(stderr,
                             "vrex.exe: ignored an answer (DNS code %d) that is not signed with "
                             "the key\n",
                             reply.rcode);
                keepMostTelling(heardUnsigned, reply);
                return Heard::Ignored;
            };
            const auto exchanged = exchange(address, query->wire, listen, AttemptWait, deadline);
            if (answer) {
                return judgeUpdateReply(*answer, host, config.zone, clockNow());
            }
            if (heardUnsigned) {
                // The same request would only be answered the same way.
                keepMostTelling(unverified, *heardUnsigned);
                break;
            }
            if (!exchanged) {
                error = exchanged.error().why;
                if (exchanged.error().refused) {
                    break;
                }
            }
        }
    }
    if (unverified) {
        // Only answers that anybody could have sent: nothing is recorded, no pause, no back-off.
        return judgeUpdateReply(*unverified, host, config.zone, clockNow());
    }
    return failed(error.empty() ? "No time was left to send the update to the name server"
                                : "The name server did not answer (" + error + ")");
}

} // namespace vrex::updater
