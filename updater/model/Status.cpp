/*
 * Turns the stored state of a host into report text and, separately, into one standing from which
 * an exit code is chosen. statusReport puts the IPv4 and IPv6 blocks of familyReport together and
 * adds the server-list warnings and the last result. standingOf judges the same fields on its own,
 * so a change to what a field means has to reach both. The state keeps lists as comma-separated
 * text, and listText words them, also for serversText and serversBehind.
 */
#include "updater/model/Status.h"

#include "updater/model/Outcome.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace vrex::updater {

namespace {

std::string timeText(std::int64_t when)
{
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

/// "ns1.example.org (192.0.2.1)" of "ns1.example.org@192.0.2.1", for each server.
std::string serversText(const std::string& servers)
{
    // listText runs first, so the blanks and commas it puts in mark where each address ends:
    // "a@1,b@2" is "a@1 and b@2" here and "a (1) and b (2)" at the end.
    std::string text = listText(servers);
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        const std::size_t end = text.find_first_of(", ", at);
        // The closing bracket goes in first: it lies behind the '@', whose position therefore
        // still holds for the replacement.
        text.insert(end == std::string::npos ? text.size() : end, 1, ')');
        text.replace(at, 1, " (");
    }
    return text;
}

/// The names of the servers at the places in behind (comma-separated) of servers.
std::string serversBehind(const std::string& servers, const std::string& behind)
{
    std::vector<std::string> all;
    // Each item between commas takes one place, even an empty one, so the numbers in behind stay
    // aligned. Servers "a@1,b@2,c@3" with behind "0,2" give "a and c".
    for (std::size_t at = 0; at <= servers.size();) {
        const std::size_t comma = std::min(servers.find(',', at), servers.size());
        const std::string server = servers.substr(at, comma - at);
        all.push_back(server.substr(0, server.find('@')));
        at = comma + 1;
    }
    std::string names;
    for (std::size_t at = 0; at < behind.size();) {
        const std::size_t comma = std::min(behind.find(',', at), behind.size());
        // all.size() stands for no place: std::from_chars leaves it untouched when the digits are
        // missing or too large, and the test below then drops the item, like a number past the
        // end.
        std::size_t place = all.size();
        std::from_chars(behind.data() + at, behind.data() + comma, place);
        if (place < all.size()) {
            names += (names.empty() ? "" : ",") + all[place];
        }
        at = comma + 1;
    }
    return listText(names);
}

// Each early return ends the block: a declined address hides whatever else is stored, an empty
// address gives no text, and a proxied one stops before the verdict. What the service holds is
// told ahead of the proxy's return, so a mismatch there shows for a proxied name too.
std::string familyReport(const char* family, const FamilyState& f, const std::string& host,
                         const std::string& service)
{
    if (f.declined) {
        return "  " + std::string(family) + ": not registered, " +
               declinedText(service, host, f.seen, family == std::string("IPv6") ? "AAAA" : "A") +
               " (" + timeText(f.updated) + ")\n";
    }
    if (f.address.empty()) {
        return "";
    }
    std::string text = "  " + std::string(family) + ": " + f.address + ", registered " +
                       timeText(f.updated) + "\n";
    const Verification& v = f.verification;
    using Verdict = Verification::Verdict;
    if (!f.held.empty()) {
        text += "    " + service + " holds " + listText(f.held) + ", read back at " +
                timeText(f.heldAt) + (serviceHolds(f) ? "" : ": NOT the registered address") + "\n";
    }
    if (f.proxied) {
        return text + "    name servers: not checkable, " + service +
               " answers for it through its proxy with addresses of its own\n";
    }
    switch (v.verdict) {
    case Verdict::None:
        text += "    name servers: not asked yet\n";
        break;
    case Verdict::Verified:
        text += "    name servers: verified at " + timeText(v.checked) + ", " +
                serversText(v.servers) + " answer " + listText(v.answer) + "\n";
        break;
    case Verdict::Pending:
        if (!v.behind.empty()) {
            text += "    name servers: propagating at " + timeText(v.checked) + ", " +
                    serversText(v.servers) + " answer " + listText(v.answer) + "; " +
                    serversBehind(v.servers, v.behind) +
                    " still serve an older version of the zone\n";
        } else if (v.unpublished()) {
            text += "    name servers: not yet published at " + timeText(v.checked) + ", " +
                    serversText(v.servers) +
                    " still serve the zone as it was before the update and answer " +
                    listText(v.answer) + "; asked again at the next run\n";
        } else {
            text += "    name servers: not yet updated at " + timeText(v.checked) + ", " +
                    serversText(v.servers) + " answer " + listText(v.answer) +
                    "; asked again at the next run\n";
        }
        break;
    case Verdict::Different:
        text += "    name servers: DIFFERENT since " + timeText(v.since) + ", " +
                serversText(v.servers) + " answer " + listText(v.answer) + " at " +
                timeText(v.checked) + "\n";
        break;
    case Verdict::Uncheckable:
        if (v.answer == "passed-on") {
            text += "    name servers: not checkable, " + service +
                    " passes the update on to the services of your account\n";
        } else if (v.answer.rfind("alias:", 0) == 0) {
            text += "    name servers: not checkable, the name is an alias (CNAME) of " +
                    v.answer.substr(6) + " there\n";
        } else {
            text += "    name servers: not checkable, your local resolver answers with an internal "
                    "view (" +
                    listText(v.answer.substr(v.answer.find(':') + 1)) + ")\n";
        }
        break;
    case Verdict::Unverified:
        text += "    name servers: unverified, none could be asked at " + timeText(v.checked) +
                (v.answer.empty()
                     ? std::string()
                     : "; before, " + serversText(v.servers) + " answered " + listText(v.answer)) +
                "\n";
        break;
    }
    return text;
}

} // namespace

std::string declinedText(const std::string& service, const std::string& host,
                         const std::string& address, const std::string& type)
{
    return service + " did not take the " + (type == "AAAA" ? "IPv6" : "IPv4") + " address " +
           address + ": create an " + type + " record for " + host + " at " + service + " first";
}

std::string listText(const std::string& list)
{
    if (list == "-") {
        return "no address";
    }
    // The last comma becomes " and ", the others ", "; "+N" counts what was left out.
    std::string text = list;
    // The count is handled while its comma still marks it: "a,b,+2" becomes "a,b,2 more" and ends
    // as "a, b and 2 more". A list that is just "+3" becomes "3 of them".
    if (const std::size_t more = text.rfind(",+"); more != std::string::npos) {
        text.replace(more, 2, ",");
        text += " more";
    } else if (!text.empty() && text.front() == '+') {
        text = text.substr(1) + " of them";
    }
    const std::size_t last = text.rfind(',');
    if (last != std::string::npos) {
        text.replace(last, 1, " and ");
    }
    // The search resumes behind the ", " just written, or it would find the same comma forever.
    for (std::size_t at = text.find(','); at != std::string::npos; at = text.find(',', at + 2)) {
        text.replace(at, 1, ", ");
    }
    return text;
}

// Different returns at once and so outranks a pause, which is judged after the loop and in turn
// outranks Unverified. IPv4 verified with IPv6 declined gives Unverified; IPv4 different while the
// host backs off gives Different. A proxied or uncheckable family does not lower the standing.
Standing standingOf(const HostState& host)
{
    using Verdict = Verification::Verdict;
    Standing worst = Standing::Verified;
    bool registered = false;
    for (const FamilyState* f : {&host.v4, &host.v6}) {
        if (f->declined) {
            worst = Standing::Unverified;
        }
        if (f->address.empty()) {
            continue;
        }
        registered = true;
        if (!f->held.empty() && !serviceHolds(*f)) {
            return Standing::Different; // the service itself holds another address
        }
        if (f->proxied) {
            continue; // the name servers tell nothing: the world sees the proxy
        }
        if (f->verification.verdict == Verdict::Different) {
            return Standing::Different;
        }
        if (f->verification.verdict != Verdict::Verified &&
            f->verification.verdict != Verdict::Uncheckable) {
            worst = Standing::Unverified;
        }
    }
    if (host.pause != HostState::Pause::None) {
        return Standing::Failing;
    }
    // With no address registered worst may still hold its starting value Verified, so that case is
    // answered separately.
    return registered ? worst : Standing::Unverified;
}

std::string statusReport(const HostState& host, const std::string& service)
{
    std::string text = host.host + "\n";
    const std::string families = familyReport("IPv4", host.v4, host.host, service) +
                                 familyReport("IPv6", host.v6, host.host, service);
    // A declined family has text of its own, so this line appears just when neither family has
    // anything to tell.
    text += families.empty() ? "  not registered yet\n" : families;
    if (!host.zoneOnly.empty()) {
        text += "  name servers " + listText(host.zoneOnly) +
                ": listed by the zone but not by its parent's delegation, so nobody asks them\n";
    }
    if (!host.parentOnly.empty()) {
        text += "  name servers " + listText(host.parentOnly) +
                ": listed by the parent's delegation but not by the zone itself\n";
    }
    // In each pause why is preferred to reason as the explanation. Without a pause there may still
    // be failures, and their count decides the wording.
    switch (host.pause) {
    case HostState::Pause::None:
        text += host.failures > 0 ? "  last result: failed\n" : "  last result: registered\n";
        break;
    case HostState::Pause::Fatal:
        text += "  last result: refused by the service (" +
                (host.why.empty() ? host.reason : host.why) + "); paused until vrex.conf changes\n";
        break;
    case HostState::Pause::Trouble:
        text += "  last result: trouble at the service (" +
                (host.why.empty() ? host.reason : host.why) + "); paused until " +
                timeText(host.until) + "\n";
        break;
    case HostState::Pause::Backoff:
        text += "  last result: " + std::to_string(host.failures) + " failed attempt" +
                (host.failures == 1 ? "" : "s") +
                (host.why.empty() ? (host.reason.empty() ? "" : " (" + host.reason + ")")
                                  : " (" + host.why + ")") +
                "; backing off until " + timeText(host.until) + "\n";
        break;
    }
    return text;
}

// Unverified leaves the switch for the last return. With no default label, a compiler can warn
// when a new Standing is not handled.
int statusCode(Standing worst)
{
    switch (worst) {
    case Standing::Verified:
        return ExitDone;
    case Standing::Different:
        return ExitAnswersDiffer;
    case Standing::Failing:
        return ExitStatusPaused;
    case Standing::Unverified:
        break;
    }
    return ExitNotVerified;
}

} // namespace vrex::updater
