#include "Dyndns2.h"

#include <array>
#include <utility>

namespace vrex::updater {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> fatalCodes{{
    {"badauth", "The DNS service refused the user name or password"},
    {"!donator", "The DNS service refused an option that needs a paid account"},
    {"notfqdn", "The DNS service says %s is not a fully qualified domain name"},
    {"nohost", "The DNS service does not know %s in this account"},
    {"numhost", "The DNS service refused the request for too many hosts"},
    {"abuse", "The DNS service has blocked %s for abuse"},
    {"badagent", "The DNS service refused this updater program"},
}};

std::string withHost(std::string_view text, std::string_view host)
{
    std::string out(text);
    if (const std::size_t at = out.find("%s"); at != std::string::npos) {
        out.replace(at, 2, host);
    }
    return out;
}

std::string printable(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, 60)) {
        out += (c >= ' ' && c <= '~') ? c : '?';
    }
    return out;
}

} // namespace

Reply classifyReply(long httpStatus, std::string_view body)
{
    Reply reply;
    body = body.substr(0, body.find('\n'));
    const std::size_t start = body.find_first_not_of(" \t\r");
    if (start != std::string_view::npos) {
        body.remove_prefix(start);
        const std::size_t end = body.find_first_of(" \t\r");
        reply.code = std::string(body.substr(0, end));
        if (end != std::string_view::npos) {
            std::string_view rest = body.substr(end);
            const std::size_t a = rest.find_first_not_of(" \t");
            if (a != std::string_view::npos) {
                rest.remove_prefix(a);
                reply.address = std::string(rest.substr(0, rest.find_first_of(" \t\r")));
            }
        }
    }
    const bool ok = httpStatus >= 200 && httpStatus < 300;
    if (httpStatus >= 300 && httpStatus < 400) {
        reply.kind = ReplyClass::Error;
    } else if (ok && (reply.code == "good" || reply.code == "nochg")) {
        reply.kind = ReplyClass::Success;
    } else if (reply.code == "dnserr" || reply.code == "911") {
        reply.kind = ReplyClass::Trouble;
    } else {
        reply.kind = ReplyClass::Error;
        for (const auto& [code, text] : fatalCodes) {
            if (reply.code == code) {
                reply.kind = ReplyClass::Fatal;
            }
        }
    }
    return reply;
}

std::string updateUrl(std::string_view server, std::string_view host,
                      std::optional<std::string_view> myip)
{
    std::string url(server);
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "hostname=";
    url += host;
    if (myip) {
        url += "&myip=";
        url += *myip;
    }
    return url;
}

std::string replyMessage(const Reply& reply, std::string_view host)
{
    const std::string name(host);
    if (reply.kind == ReplyClass::Fatal) {
        for (const auto& [code, text] : fatalCodes) {
            if (reply.code == code) {
                return withHost(text, host) + "; updates of " + name +
                       " are paused until the configuration changes.";
            }
        }
    }
    if (reply.kind == ReplyClass::Trouble) {
        return "The DNS service reported trouble on its side (" + reply.code + "); updates of " +
               name + " are paused for 30 minutes.";
    }
    if (reply.code.empty()) {
        return "The DNS service gave no usable answer; " + name + " was not updated.";
    }
    return "The DNS service gave an answer the updater does not understand (\"" +
           printable(reply.code) + "\"); " + name + " was not updated.";
}

} // namespace vrex::updater
