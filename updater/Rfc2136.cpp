#include "Rfc2136.h"

#include "Config.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cstdlib>
#include <vector>
#include <ldns/ldns.h>
#include <memory>
#include <netdb.h>

namespace vrex::updater {

std::optional<NameServer> parseNameServer(std::string_view server)
{
    NameServer result;
    std::string_view port;
    if (!server.empty() && server.front() == '[') {
        const std::size_t close = server.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        result.host = std::string(server.substr(1, close - 1));
        const std::string_view rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (std::count(server.begin(), server.end(), ':') == 1) {
        const std::size_t colon = server.find(':');
        result.host = std::string(server.substr(0, colon));
        port = server.substr(colon + 1);
    } else {
        result.host = std::string(server);
    }
    if (result.host.empty()) {
        return std::nullopt;
    }
    if (!port.empty() || server.back() == ':') {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        result.port = static_cast<unsigned short>(value);
    }
    return result;
}

namespace {

struct Free {
    void operator()(ldns_resolver* r) const { ldns_resolver_deep_free(r); }
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
    void operator()(ldns_rdf* d) const { ldns_rdf_deep_free(d); }
    void operator()(ldns_rr_list* l) const { ldns_rr_list_deep_free(l); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

std::string absolute(std::string name)
{
    if (name.empty() || name.back() != '.') {
        name += '.';
    }
    return name;
}

/// The addresses of the name server, as ldns wants them.
std::vector<Owned<ldns_rdf>> serverAddresses(const std::string& host)
{
    std::vector<Owned<ldns_rdf>> result;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return result;
    }
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        if (a->ai_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
                        sizeof text);
            result.emplace_back(ldns_rdf_new_frm_str(LDNS_RDF_TYPE_A, text));
        } else if (a->ai_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr,
                        text, sizeof text);
            result.emplace_back(ldns_rdf_new_frm_str(LDNS_RDF_TYPE_AAAA, text));
        }
    }
    ::freeaddrinfo(found);
    return result;
}

struct Exchange {
    Owned<ldns_pkt> answer;
    std::vector<std::uint8_t> wire; ///< the answer as it arrived, for checking its signature
    std::string error;
};

/// Sends the signed query to each of the resolver's name servers in turn, twice at most, waiting
/// two seconds for each answer; a truncated answer is asked for again over TCP.
Exchange exchange(ldns_resolver* resolver, ldns_pkt* query, std::uint16_t port)
{
    Exchange reply;
    ldns_buffer* wire = ldns_buffer_new(LDNS_MAX_PACKETLEN);
    if (ldns_pkt2buffer_wire(wire, query) != LDNS_STATUS_OK) {
        ldns_buffer_free(wire);
        reply.error = "the message cannot be built";
        return reply;
    }
    ldns_status status = LDNS_STATUS_NETWORK_ERR;
    for (std::size_t ns = 0; ns < ldns_resolver_nameserver_count(resolver) && !reply.answer; ++ns) {
        std::size_t toLength = 0;
        sockaddr_storage* to =
            ldns_rdf2native_sockaddr_storage(ldns_resolver_nameservers(resolver)[ns], port, &toLength);
        for (int attempt = 0; attempt < 2 && to != nullptr && !reply.answer; ++attempt) {
            std::uint8_t* bytes = nullptr;
            std::size_t size = 0;
            status = ldns_udp_send(&bytes, wire, to, static_cast<socklen_t>(toLength),
                                   timeval{2, 0}, &size);
            ldns_pkt* parsed = nullptr;
            if (status == LDNS_STATUS_OK && ldns_wire2pkt(&parsed, bytes, size) == LDNS_STATUS_OK &&
                ldns_pkt_tc(parsed)) {
                ldns_pkt_free(parsed);
                parsed = nullptr;
                std::free(bytes);
                bytes = nullptr;
                status = ldns_tcp_send(&bytes, wire, to, static_cast<socklen_t>(toLength),
                                       timeval{4, 0}, &size);
                if (status == LDNS_STATUS_OK && ldns_wire2pkt(&parsed, bytes, size) != LDNS_STATUS_OK) {
                    parsed = nullptr;
                }
            }
            if (parsed != nullptr && ldns_pkt_id(parsed) == ldns_pkt_id(query)) {
                reply.answer.reset(parsed);
                reply.wire.assign(bytes, bytes + size);
            } else if (parsed != nullptr) {
                ldns_pkt_free(parsed);
            }
            std::free(bytes);
        }
        std::free(to);
    }
    ldns_buffer_free(wire);
    if (!reply.answer) {
        reply.error = status == LDNS_STATUS_OK ? "the answer cannot be read"
                                               : ldns_get_errorstr_by_id(status);
    }
    return reply;
}

Outcome refused(const std::string& code, const std::string& why, const std::string& host)
{
    return {ReplyClass::Fatal, code,
            "The name server " + why + "; updates of " + host +
                " are paused until the configuration changes."};
}

} // namespace

Outcome updateByDnsUpdate(const Config& config, const std::string& host, const std::string& address)
{
    const auto server = parseNameServer(config.server);
    if (!server) {
        return {ReplyClass::Error, "", "vrex.conf: server is not a name server; " + host +
                                           " was not updated."};
    }
    Owned<ldns_resolver> resolver(ldns_resolver_new());
    for (auto& rdf : serverAddresses(server->host)) {
        if (rdf) {
            ldns_resolver_push_nameserver(resolver.get(), rdf.get());
        }
    }
    if (ldns_resolver_nameserver_count(resolver.get()) == 0) {
        return {ReplyClass::Error, "", "The name server " + server->host + " cannot be found; " +
                                           host + " was not updated."};
    }
    ldns_resolver_set_port(resolver.get(), server->port);
    ldns_resolver_set_timeout(resolver.get(), timeval{2, 0});
    ldns_resolver_set_retry(resolver.get(), 2);
    ldns_resolver_set_recursive(resolver.get(), false);
    ldns_resolver_set_tsig_keyname(resolver.get(), absolute(config.user).c_str());
    ldns_resolver_set_tsig_keydata(resolver.get(), config.password.c_str());
    ldns_resolver_set_tsig_algorithm(resolver.get(), "hmac-sha256.");

    const std::string owner = absolute(host);
    Owned<ldns_rdf> zone(ldns_dname_new_frm_str(absolute(config.zone).c_str()));
    ldns_rdf* ownerName = ldns_dname_new_frm_str(owner.c_str());
    ldns_rr* add = nullptr;
    const std::string record = owner + " " + config.ttl + " IN A " + address;
    if (!zone || ownerName == nullptr ||
        ldns_rr_new_frm_str(&add, record.c_str(), 0, nullptr, nullptr) != LDNS_STATUS_OK) {
        if (ownerName != nullptr) {
            ldns_rdf_deep_free(ownerName);
        }
        return {ReplyClass::Error, "", "vrex.conf: zone or host cannot form a DNS update; " + host +
                                           " was not updated."};
    }
    // Delete every A record of the name (class ANY, no data), then add the new one.
    ldns_rr* remove = ldns_rr_new();
    ldns_rr_set_owner(remove, ownerName);
    ldns_rr_set_type(remove, LDNS_RR_TYPE_A);
    ldns_rr_set_class(remove, LDNS_RR_CLASS_ANY);
    ldns_rr_set_ttl(remove, 0);
    Owned<ldns_rr_list> updates(ldns_rr_list_new());
    ldns_rr_list_push_rr(updates.get(), remove);
    ldns_rr_list_push_rr(updates.get(), add);

    Owned<ldns_pkt> query(
        ldns_update_pkt_new(ldns_rdf_clone(zone.get()), LDNS_RR_CLASS_IN, nullptr, updates.get(),
                            nullptr));
    if (!query || ldns_update_pkt_tsig_add(query.get(), resolver.get()) != LDNS_STATUS_OK) {
        return {ReplyClass::Error, "", "The update message cannot be signed (is password the key's "
                                       "base64 secret?); " + host + " was not updated."};
    }
    // Sent by hand rather than through the resolver, so that an answer whose signature does not
    // verify is still read for its code.
    const Exchange reply = exchange(resolver.get(), query.get(), server->port);
    if (!reply.answer) {
        return {ReplyClass::Error, "", "The name server did not answer (" + reply.error + "); " +
                                           host + " was not updated."};
    }
    const Owned<ldns_pkt>& answer = reply.answer;
    switch (ldns_pkt_get_rcode(answer.get())) {
    case LDNS_RCODE_NOERROR:
        break;
    case LDNS_RCODE_NOTAUTH:
        return refused("NOTAUTH", "refused the key (its name or secret is wrong)", host);
    case LDNS_RCODE_REFUSED:
        return refused("REFUSED", "refused the update: the key may not change this name", host);
    case LDNS_RCODE_NOTZONE:
        return refused("NOTZONE", "says " + host + " is not in the zone " + config.zone, host);
    case LDNS_RCODE_SERVFAIL:
        return {ReplyClass::Trouble, "SERVFAIL",
                "The name server reported a failure on its side (SERVFAIL); updates of " + host +
                    " are paused for 30 minutes."};
    default:
        return {ReplyClass::Error, "RCODE", "The name server answered with an error; " + host +
                                                " was not updated."};
    }
    const ldns_rdf* queryMac = ldns_rr_rdf(ldns_pkt_tsig(query.get()), 3);
    if (ldns_pkt_tsig(answer.get()) == nullptr ||
        !ldns_pkt_tsig_verify(answer.get(), reply.wire.data(), reply.wire.size(),
                              ldns_resolver_tsig_keyname(resolver.get()),
                              ldns_resolver_tsig_keydata(resolver.get()), queryMac)) {
        return refused("BADSIG", "answered without a valid signature", host);
    }
    return {ReplyClass::Success, "NOERROR", ""};
}

} // namespace vrex::updater
