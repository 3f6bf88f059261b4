/*
 * Shared groundwork for the services: it builds request URLs, sends requests, reads replies into
 * an Outcome, finds the zone a host lies in and brings its address records in line. Services
 * driven by a single URL send through sendOne or sendEach and hand over a reader such as
 * duckDnsOutcome. Services with a record API send through callApi; its ApiAnswer feeds locateZone
 * and then updateRecords or updateRecordSets, which call back into the service through its steps.
 * Progress travels in an Outcome named done: a family is confirmed there once its records are
 * right, and withProgress carries that into a later failure. Refusals are for what only an edited
 * configuration can cure, trouble is for errors on the service's side, and failures cover the
 * rest.
 */
#include "updater/services/Services.h"

#include "updater/model/Address.h"
#include "updater/model/Config.h"
#include "updater/model/Text.h"
#include "updater/net/Https.h"
#include "updater/services/Providers.h"
#include "updater/services/Service.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <expat.h>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace vrex::updater {

const std::vector<std::string>& XmlValues::all(const std::string& path) const
{
    // The result is a reference, so a path that was not found needs an empty list that outlives
    // the call.
    static const std::vector<std::string> none;
    const auto found = texts.find(path);
    return found == texts.end() ? none : found->second;
}

std::string XmlValues::first(const std::string& path) const
{
    // An absent element and one with empty text both come out as "" here; a caller that must tell
    // them apart asks all().
    const auto& found = all(path);
    return found.empty() ? std::string() : found.front();
}

// Reads the document in one pass and collects the text of elements whose path from the root,
// joined with "/", is in paths. With a recordPath, each element at that path opens a new record,
// and listed elements below it go into that record under the rest of their path. Only a complete
// parse sets wellFormed; any failure gives an empty result, not what was read up to then.
XmlValues readXmlValues(std::string_view xml, const std::vector<std::string>& paths,
                        const std::string& recordPath)
{
    // The state the expat callbacks share. They are plain C function pointers and can capture
    // nothing, so they reach it through the user data pointer.
    struct Reading {
        XmlValues values;
        const std::vector<std::string>* paths = nullptr;
        const std::string* recordPath = nullptr;
        std::vector<std::string> path;
        // Where character data goes at the moment, or null outside a wanted element. It points
        // into values, so it is cleared before a new record is added, which may move the existing
        // ones.
        std::string* text = nullptr;
        XML_Parser parser = nullptr;
    } reading;
    reading.paths = &paths;
    reading.recordPath = &recordPath;
    // The deleter frees the parser on every return path. Naming UTF-8 here overrides whatever
    // encoding the document declares.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!parser) {
        return {};
    }
    reading.parser = parser.get();
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto* r = static_cast<Reading*>(data);
            r->path.emplace_back(name);
            std::string joined;
            for (const std::string& part : r->path) {
                joined += (joined.empty() ? "" : "/") + part;
            }
            // A child element ends the capture of its parent's text, and closing the child does
            // not resume it: "<a>1<b/>2</a>" yields "1" for a.
            r->text = nullptr;
            if (!r->recordPath->empty() && joined == *r->recordPath &&
                r->values.records.size() < 1000) {
                r->values.records.emplace_back();
                return;
            }
            if (std::find(r->paths->begin(), r->paths->end(), joined) == r->paths->end()) {
                return;
            }
            // The slash keeps a sibling with a longer name from matching. With recordPath "r/rec",
            // the element "r/rec/ip" loses the six characters of "r/rec/" and is stored under
            // "ip".
            const std::string prefix = *r->recordPath + "/";
            if (!r->recordPath->empty() && joined.rfind(prefix, 0) == 0) {
                if (!r->values.records.empty()) {
                    r->text = &r->values.records.back()[joined.substr(prefix.size())];
                }
            } else if (r->values.texts[joined].size() < 100) {
                // Each occurrence gets its own string, at most 100 per path. The entry is made
                // before any text arrives, so an empty element still counts as present.
                r->text = &r->values.texts[joined].emplace_back();
            }
        },
        [](void* data, const XML_Char*) {
            auto* r = static_cast<Reading*>(data);
            r->path.pop_back();
            r->text = nullptr;
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        auto* r = static_cast<Reading*>(data);
        // expat may deliver one text in several pieces, hence the append. The size is checked
        // before a piece is added, so the last piece may carry the text past 4096 bytes.
        if (r->text != nullptr && r->text->size() < 4096) {
            r->text->append(text, static_cast<std::size_t>(length));
        }
    });
    // A document type declaration is where entities are defined, so parsing stops there. XML_FALSE
    // makes the stop final: XML_Parse then reports an error and the result is empty.
    XML_SetStartDoctypeDeclHandler(
        parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            XML_StopParser(static_cast<Reading*>(data)->parser, XML_FALSE);
        });
    // XML_Parse takes its length as an int, so the size is checked before the cast. XML_TRUE marks
    // this as the last of the input, which makes a document that breaks off midway an error.
    if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) !=
            XML_STATUS_OK) {
        return {};
    }
    reading.values.wellFormed = true;
    // A member of a local variable is not moved implicitly on return, so the move is spelled out.
    return std::move(reading.values);
}

namespace {

/// What a Namecheap reply says: the text of the root's ErrCount and IP and of errors/Err1.
struct NamecheapReply {
    bool wellFormed = false;
    // Unset means the element is absent; an element that is there but empty gives an empty string.
    std::optional<std::string> errCount;
    std::optional<std::string> ip;
    std::optional<std::string> err1;
};

/// The first text at path, if there is one.
std::optional<std::string> firstOf(const XmlValues& values, const std::string& path)
{
    const auto& texts = values.all(path);
    return texts.empty() ? std::nullopt : std::optional(texts.front());
}

/// Only elements at their documented place count: ErrCount and IP as children of the root
/// "interface-response", Err1 inside its "errors".
NamecheapReply readNamecheap(std::string_view xml)
{
    const std::string errCount = "interface-response/ErrCount";
    const std::string ip = "interface-response/IP";
    const std::string err1 = "interface-response/errors/Err1";
    const XmlValues values = readXmlValues(xml, {errCount, ip, err1});
    return {values.wellFormed, firstOf(values, errCount), firstOf(values, ip),
            firstOf(values, err1)};
}

// Any status passed here becomes a plain failure with a code such as "HTTP502". Even a 5xx is no
// trouble here, unlike in apiFailure.
Outcome httpError(long httpStatus, std::string_view service, std::string_view host)
{
    return Outcome::failure("HTTP" + std::to_string(httpStatus),
                            std::string(service) + " answered with HTTP status " +
                                std::to_string(httpStatus) + notUpdated(host));
}

Outcome notUnderstood(std::string_view service, std::string_view host)
{
    return Outcome::failure("", std::string(service) +
                                    " gave an answer this updater does not understand" +
                                    notUpdated(host));
}

} // namespace

// Removes one final dot, so "example.org." and "example.org" compare equal and split into the same
// labels.
std::string withoutFinalDot(std::string_view host)
{
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    return std::string(host);
}

// For a request that got no HTTP reply at all. It is a failure with an empty code, as there is no
// answer to take one from.
Outcome unreachable(std::string_view service, std::string_view why, std::string_view host)
{
    return Outcome::failure("", std::string(service) + " could not be reached (" +
                                    std::string(why) + ")" + notUpdated(host));
}

// Keeps letters, digits and "-._~" and writes every other byte as "%" and two hex digits: "a b"
// becomes "a%20b". Text in UTF-8 is encoded byte by byte, so one character may give several
// groups.
std::string percentEncoded(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // char may be signed; without the cast a byte above 127 would be negative and the shift
        // below would index outside hex.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

// Gives the name DuckDNS knows the host by: "home.duckdns.org." gives "home" and "a.b.duckdns.org"
// gives "a.b". A host outside that domain gives its first label, and a name without a dot is
// returned whole.
std::string duckDnsDomain(std::string_view host)
{
    const std::string name = withoutFinalDot(host);
    constexpr std::string_view Suffix = ".duckdns.org";
    // The length test comes first, so the subtraction that follows cannot wrap around for a short
    // name.
    if (name.size() > Suffix.size() &&
        name.compare(name.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
        return name.substr(0, name.size() - Suffix.size());
    }
    return name.substr(0, name.find('.'));
}

std::string duckDnsUrl(std::string_view server, std::string_view host, const Addresses& addresses,
                       std::string_view token)
{
    // "ip" is sent even when empty, which leaves the IPv4 address to be taken from the connection,
    // while "ipv6" is added only when there is one. The token makes the whole URL a secret.
    Parameters parameters{{"domains", percentEncoded(duckDnsDomain(host))},
                          {"token", percentEncoded(token)},
                          {"ip", addresses.v4.value_or("")}};
    if (addresses.v6) {
        parameters.emplace_back("ipv6", *addresses.v6);
    }
    return withParameters(server, parameters);
}

Outcome duckDnsOutcome(long httpStatus, std::string_view body, std::string_view host)
{
    if (httpStatus < 200 || httpStatus >= 300) {
        return httpError(httpStatus, "DuckDNS", host);
    }
    // Only the first line decides, so "OK" followed by further lines still reads as "OK". Without
    // a line break find_first_of gives npos and the whole body is taken.
    std::string_view word = body.substr(0, body.find_first_of("\r\n"));
    while (!word.empty() && word.back() == ' ') {
        word.remove_suffix(1);
    }
    // The reply is not searched for an address, so this success confirms none by itself.
    if (word == "OK") {
        return Outcome::success("OK");
    }
    if (word == "KO") {
        return Outcome::refusal("KO",
                                "DuckDNS refused the update (KO): the token or the domain \"" +
                                    duckDnsDomain(host) + "\" is wrong" + pausedUntilEdited(host));
    }
    return notUnderstood("DuckDNS", host);
}

std::pair<std::string, std::string> namecheapNames(std::string_view host, std::string_view zone)
{
    const std::string name = withoutFinalDot(host);
    std::string domain(zone);
    if (domain.empty()) {
        // A name of two labels is a domain of its own; a longer one lies in its parent.
        const std::size_t dot = name.find('.');
        const bool twoLabels =
            dot != std::string::npos && name.find('.', dot + 1) == std::string::npos;
        domain = dot == std::string::npos || twoLabels ? name : name.substr(dot + 1);
    }
    if (name == domain) {
        return {"@", domain};
    }
    // The comparison includes the dot before the domain, so "myexample.org" is not taken for a
    // name in "example.org". The length test also ensures that something is left in front of that
    // dot.
    if (name.size() > domain.size() + 1 &&
        name.compare(name.size() - domain.size() - 1, domain.size() + 1, "." + domain) == 0) {
        return {name.substr(0, name.size() - domain.size() - 1), domain};
    }
    // The host does not lie in the configured zone. Both go out unchanged, and the service's
    // answer decides.
    return {name, domain};
}

std::string namecheapUrl(std::string_view server, std::string_view host, std::string_view zone,
                         std::string_view password, const std::optional<std::string>& ipv4)
{
    const auto [name, domain] = namecheapNames(host, zone);
    Parameters parameters{{"host", percentEncoded(name)},
                          {"domain", percentEncoded(domain)},
                          {"password", percentEncoded(password)}};
    // With no IPv4 address the parameter is left out altogether, where duckDnsUrl sends an empty
    // one.
    if (ipv4) {
        parameters.emplace_back("ip", *ipv4);
    }
    return withParameters(server, parameters);
}

Outcome namecheapOutcome(long httpStatus, std::string_view body, std::string_view host)
{
    if (httpStatus < 200 || httpStatus >= 300) {
        return httpError(httpStatus, "Namecheap", host);
    }
    const NamecheapReply reply = readNamecheap(body);
    const std::string count = std::string(trimmed(reply.errCount.value_or("")));
    // The count must be one to four digits after trimming. "2" goes on to be read as a refusal;
    // "abc", "12345" or a missing element counts as an answer not understood, so a stray page is
    // never taken for success.
    if (!reply.wellFormed || count.empty() || count.size() > 4 ||
        count.find_first_not_of("0123456789") != std::string::npos) {
        return notUnderstood("Namecheap", host);
    }
    if (count == "0") {
        Outcome ok = Outcome::success("0");
        // The confirmed address is the one the service names, not the one that was sent. Without
        // an IP element the update still succeeds but confirms nothing.
        if (reply.ip) {
            ok.confirmed4 = std::string(trimmed(*reply.ip));
        }
        return ok;
    }
    const std::string words(trimmed(reply.err1.value_or("")));
    return Outcome::refusal("namecheap-error",
                            "Namecheap refused the update: " +
                                shownText(words.empty() ? "no reason given" : words, 200) +
                                pausedUntilEdited(host));
}

// Anything but a JSON object leaves json unset, which is how a caller recognises an unreadable
// body. Otherwise it gathers the numeric codes for cloudflareFailure to test and one line of text
// for the user, with the errors separated by "; ".
CloudflareReply readCloudflareReply(std::string_view body)
{
    CloudflareReply reply;
    reply.json = parseJson(body);
    if (!reply.json || reply.json->type != Json::Type::Object) {
        reply.json.reset();
        return reply;
    }
    const Json* success = reply.json->get("success");
    // Only the JSON value true counts; a missing member or the string "true" does not.
    reply.success = success != nullptr && success->type == Json::Type::Bool && success->boolean;
    if (const Json* errors = reply.json->get("errors"); errors != nullptr) {
        for (const Json& e : errors->items) {
            const Json* code = e.get("code");
            // A code that is no integer is left out of codes, though its text still appears in the
            // message.
            if (const auto number = code != nullptr ? code->integer() : std::nullopt) {
                reply.codes.push_back(*number);
            }
            reply.errors += (reply.errors.empty() ? "" : "; ") +
                            (code != nullptr ? code->text + " " : std::string()) +
                            shownText(e.string("message"), 200);
        }
    }
    return reply;
}

// Sorts a failed call by who can act on it. The step completes the sentence "Cloudflare did not
// ...", so it must start with a bare verb.
Outcome cloudflareFailure(long httpStatus, const CloudflareReply& reply, std::string_view host,
                          std::string_view step)
{
    const std::string said = reply.errors.empty() ? "" : " (" + reply.errors + ")";
    // 9109 and 10000: the token is not valid; 6003 and 6111: the Authorization header is
    // malformed, which a token that is no token gives.
    const auto saidCode = [&](long long code) {
        return std::find(reply.codes.begin(), reply.codes.end(), code) != reply.codes.end();
    };
    // The codes are tested before the other statuses. A 400 with code 6003 is thus a refused token
    // and not a passing failure, and a 403 with code 9109 is reported as a bad token, not as a
    // missing permission.
    if (httpStatus == 401 || saidCode(9109) || saidCode(10000) || saidCode(6003) ||
        saidCode(6111)) {
        return Outcome::refusal("cloudflare-token", "Cloudflare refused the API token" + said +
                                                        pausedUntilEdited(host));
    }
    if (httpStatus == 403) {
        return Outcome::refusal(
            "cloudflare-permission",
            "Cloudflare says the API token lacks the permission to read the zone or edit its "
            "DNS (it needs Zone Read and DNS Edit)" +
                said + pausedUntilEdited(host));
    }
    if (httpStatus >= 500) {
        return Outcome::trouble("HTTP" + std::to_string(httpStatus),
                                "Cloudflare reported trouble on its side (HTTP " +
                                    std::to_string(httpStatus) + ")" + pausedForTrouble(host));
    }
    return Outcome::failure("",
                            "Cloudflare did not " + std::string(step) + said + notUpdated(host));
}

// Lists the zones to try, nearest parent first: "a.b.example.org" gives "b.example.org" and then
// "example.org". A configured zone is the only candidate, in its ASCII form if it has one. The
// host itself is tried only when no parent has two labels, as with "example.org".
std::vector<std::string> zoneCandidates(const std::string& host, const std::string& zone)
{
    if (!zone.empty()) {
        return {asciiName(zone).value_or(zone)};
    }
    std::vector<std::string> names;
    std::string name = withoutFinalDot(host);
    // Drops the "*." so that the star is not counted as a label: "*.example.org" is looked up as
    // "example.org".
    if (isWildcard(name)) {
        name.erase(0, 2);
    }
    for (std::size_t dot = name.find('.'); dot != std::string::npos;
         dot = name.find('.', dot + 1)) {
        const std::string parent = name.substr(dot + 1);
        // A single label such as "org" is not offered as a zone.
        if (parent.find('.') != std::string::npos) {
            names.push_back(parent);
        }
    }
    if (names.empty()) {
        names.push_back(name);
    }
    return names;
}

// IPv4 comes first, which sets the order in which families are updated. A family without an
// address yields no entry, so its records are left alone.
std::vector<std::pair<std::string, std::string>> addressRecords(const Addresses& addresses)
{
    std::vector<std::pair<std::string, std::string>> records;
    if (addresses.v4) {
        records.emplace_back("A", *addresses.v4);
    }
    if (addresses.v6) {
        records.emplace_back("AAAA", *addresses.v6);
    }
    return records;
}

// Asks the service about one candidate after another through probe; the first 2xx answer settles
// the zone and the record name in it. The callback failed turns an answer that ends the search
// into the Outcome to report.
Expected<Located, Outcome> locateZone(const UpdateContext& context, std::string_view service,
                                      const std::function<ApiAnswer(const std::string&)>& probe,
                                      const std::function<Outcome(const ApiAnswer&)>& failed)
{
    const std::string host = withoutFinalDot(context.host);
    for (const std::string& candidate : zoneCandidates(host, context.config.zone)) {
        const ApiAnswer answer = probe(candidate);
        if (answer.succeeded()) {
            return locatedIn(host, candidate);
        }
        // A 404 says the zone is not this one; anything else ends the search.
        if (answer.reply().status != 404) {
            return Failed{failed(answer)};
        }
    }
    // Each candidate was answered with 404. Trying again would not change that, so it is a refusal
    // that waits for an edit.
    return Failed{Outcome::refusal(std::string(service) + "-no-zone",
                                   std::string(service) + " has no zone for " + context.host +
                                       " that these credentials may see (set \"zone\" in "
                                       "vrex.conf if it has another name)" +
                                       pausedUntilEdited(context.host))};
}

// Keeps the TTL already set as long as the service accepts it. With limits 60 and 86400 and
// fallback 300, 120 stays 120, while 30 or a missing value becomes 300. The range check comes
// before the cast, so the number fits an int if the limits do.
int keptTtl(const Json* value, int lowest, int highest, int fallback)
{
    return value != nullptr && value->type == Json::Type::Number && value->number >= lowest &&
                   value->number <= highest
               ? static_cast<int>(value->number)
               : fallback;
}

// Gives one value per record in the same order. updateRecords relies on this: an index that
// planRecords picks among the values is used on the records.
std::vector<std::string> valuesOf(const std::vector<const Json*>& records, std::string_view key)
{
    std::vector<std::string> values;
    for (const Json* record : records) {
        values.push_back(record->string(key));
    }
    return values;
}

// Kind, code and message stay those of the failure; only confirmations and proxy flags are added
// from done. If the A record was set and the AAAA record failed, the result is a failure that
// still confirms the IPv4 address.
Outcome withProgress(Outcome failure, const Outcome& done)
{
    failure.confirmed4 = failure.confirmed4 ? failure.confirmed4 : done.confirmed4;
    failure.confirmed6 = failure.confirmed6 ? failure.confirmed6 : done.confirmed6;
    failure.proxied4 = failure.proxied4 || done.proxied4;
    failure.proxied6 = failure.proxied6 || done.proxied6;
    return failure;
}

// Compares addresses rather than spellings: value is brought to canonical form first, while
// address must already have it. The family comes from address, so a value of the other family, or
// one that is no address, does not match.
bool sameAddress(std::string_view value, const std::string& address)
{
    const int family = address.find(':') != std::string::npos ? 6 : 4;
    const auto canonical = addressLiteral(value, family);
    return canonical && *canonical == address;
}

// Plans for exactly one record with address to remain. For address X, the values {Y, X, X} keep
// index 1 and remove 0 and 2; {Y, Z} change index 0 and remove 1; an empty list creates a record.
// Exactly one of keep, change and create applies.
RecordPlan planRecords(const std::vector<std::string>& values, const std::string& address)
{
    RecordPlan plan;
    for (std::size_t i = 0; i < values.size() && !plan.keep; ++i) {
        if (sameAddress(values[i], address)) {
            plan.keep = i;
        }
    }
    if (!plan.keep) {
        if (values.empty()) {
            plan.create = true;
        } else {
            plan.change = 0;
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // An unset optional is unequal to every index, so whichever of the two is unset excludes
        // nothing.
        if (i != plan.keep && i != plan.change) {
            plan.remove.push_back(i);
        }
    }
    return plan;
}

// Handles each family in turn: read its records, plan, apply, confirm. The first failed step ends
// the run with the progress so far. Records that are already right cause no write but are
// confirmed all the same.
Outcome updateRecords(const UpdateContext& context, Outcome done, const RecordSteps& steps)
{
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        // The listing stays in read until the family is finished, because the steps below work on
        // pointers to its records.
        const Expected<ListedRecords, Outcome> read = steps.read(type);
        if (!read) {
            return withProgress(read.error(), done);
        }
        const std::vector<const Json*>& held = read->held;
        const std::vector<std::string> values = valuesOf(held, steps.value);
        const RecordPlan plan = planRecords(values, address);
        const auto failed = [&](const ApiAnswer& answer, const std::string& step) {
            return withProgress(steps.failure(answer, step, context.host), done);
        };
        // A service may judge success itself through steps.done, for an API where the status alone
        // does not tell; otherwise a 2xx status is enough.
        const auto succeeded = [&](const ApiAnswer& answer) {
            return steps.done ? steps.done(answer) : answer.succeeded();
        };
        if (plan.create) {
            const ApiAnswer created = steps.create(type, address);
            if (!succeeded(created)) {
                return failed(created, "create the " + type + " record");
            }
        }
        if (plan.change) {
            const ApiAnswer changed = steps.change(*held[*plan.change], type, address);
            if (!succeeded(changed)) {
                return failed(changed, "change the " + type + " record");
            }
        }
        // Surplus records go only after the right one has been created or changed, so a failure up
        // to that point deletes nothing.
        for (const std::size_t other : plan.remove) {
            const ApiAnswer removed = steps.remove(*held[other]);
            if (!succeeded(removed)) {
                return failed(removed, "delete the " + type + " record of " + values[other]);
            }
        }
        // Reached only when the deletions went through too: a family with a stale record left over
        // is not confirmed.
        confirm(done, type, address);
    }
    return done;
}

Located locatedIn(const std::string& host, const std::string& zone)
{
    return Located{zone,
                   sameDnsName(host, zone) ? "@" : host.substr(0, host.size() - zone.size() - 1)};
}

Outcome updateRecords(const UpdateContext& context, Outcome done,
                      const Expected<RecordSteps, Outcome>& steps)
{
    // When the steps could not be prepared, for instance because no zone was found, that error is
    // the outcome and no record is touched.
    return steps ? updateRecords(context, std::move(done), *steps) : steps.error();
}

Expected<std::vector<std::string>> heldRecords(const Expected<RecordSteps, Outcome>& steps,
                                               std::string_view type)
{
    if (!steps) {
        // Reading back has no use for the kind of an Outcome, so only its message is passed on.
        return Failed{steps.error().message};
    }
    return heldRecords(*steps, type);
}

Expected<std::vector<std::string>> heldRecords(const RecordSteps& steps, std::string_view type)
{
    const Expected<ListedRecords, Outcome> read = steps.read(std::string(type));
    if (!read) {
        return Failed{read.error().message};
    }
    // The values are in the service's own spelling, so a caller should compare them as sameAddress
    // does, not as plain text.
    return valuesOf(read->held, steps.value);
}

Expected<RecordSet, Outcome>
recordSetIn(ApiAnswer answer, const std::function<std::vector<std::string>(const Json&)>& values,
            const std::function<Outcome(const ApiAnswer&)>& failed)
{
    // A 404 means there is no such record set yet, which is an empty set and no error;
    // updateRecordSets then writes it. Any other answer needs both a 2xx status and a JSON body.
    if (answer.reply().status == 404 && answer.result) {
        return RecordSet{};
    }
    if (!answer.succeeded() || !answer.json) {
        return Failed{failed(answer)};
    }
    // The values are read before answer is moved into the set, since its json is not to be relied
    // on afterwards. The answer is kept so that the write step can build on what was read.
    RecordSet set{{}, values(*answer.json)};
    set.answer = std::move(answer);
    return set;
}

std::vector<std::string> stringsOf(const Json& json, std::string_view key)
{
    std::vector<std::string> strings;
    for (const Json& item : json.array(key)) {
        strings.push_back(item.text);
    }
    return strings;
}

// The counterpart of updateRecords for services that write all records of a type at once, so no
// plan for single records is needed.
Outcome updateRecordSets(const UpdateContext& context, Outcome done,
                         const Expected<RecordSetSteps, Outcome>& steps)
{
    if (!steps) {
        return steps.error();
    }
    for (const auto& [type, address] : addressRecords(context.addresses)) {
        const Expected<RecordSet, Outcome> set = steps->read(type);
        if (!set) {
            return withProgress(set.error(), done);
        }
        // The write is skipped only when the set holds this one address. {X} needs none for X,
        // while {X, Y} and an empty set are both written.
        if (set->values.size() != 1 || !sameAddress(set->values.front(), address)) {
            const ApiAnswer written = steps->write(type, address, *set);
            if (!written.succeeded()) {
                return withProgress(
                    steps->failure(written, "write the " + type + " record set", context.host),
                    done);
            }
        }
        confirm(done, type, address);
    }
    return done;
}

Expected<std::vector<std::string>> heldRecordSets(const Expected<RecordSetSteps, Outcome>& steps,
                                                  std::string_view type)
{
    if (!steps) {
        return Failed{steps.error().message};
    }
    const Expected<RecordSet, Outcome> set = steps->read(std::string(type));
    if (!set) {
        return Failed{set.error().message};
    }
    return set->values;
}

// Takes the token only from a 2xx answer that really holds one; a 2xx without it ends as a failure
// in apiFailure.
Expected<std::string, Outcome> accessTokenOf(const ApiAnswer& answer, std::string_view service,
                                             std::string_view credentials, const std::string& host)
{
    const std::string token = answer.json ? answer.json->string("access_token") : std::string();
    if (answer.succeeded() && !token.empty()) {
        return token;
    }
    const std::string said = answer.json ? answer.json->string("error_description") : "";
    // The description is preferred, cut to its first line because it goes into a one-line message;
    // the short "error" word stands in when there is none.
    const std::string words = said.empty()
                                  ? answer.said("error")
                                  : shownText(said.substr(0, said.find_first_of("\r\n")), 160);
    const long status = answer.reply().status;
    // OAuth token endpoints report wrong credentials with 400 as well as 401. apiFailure would
    // treat a 400 as a passing failure, so both are caught here first.
    if (answer.result && (status == 400 || status == 401)) {
        return Failed{Outcome::refusal(std::string(service) + "-credentials",
                                       std::string(service) + " refused " +
                                           std::string(credentials) + " (" + words + ")" +
                                           pausedUntilEdited(host))};
    }
    return Failed{apiFailure(service, answer, "give an access token", host,
                             "refused " + std::string(credentials), words)};
}

BearerToken::~BearerToken()
{
    // explicit_bzero is used because a plain memset on memory about to be freed may be optimised
    // away.
    explicit_bzero(m_token.data(), m_token.size());
}

// Fits ServiceApi::credentialProblem: words when either is missing, nullptr when both are set. The
// pointer is handed back as it came, so words should be a literal or live as long.
const char* unlessUserAndPassword(const Config& config, const char* words)
{
    return config.user.empty() || config.password.empty() ? words : nullptr;
}

// Any type other than "A" counts as IPv6, so type must be "A" or "AAAA".
void confirm(Outcome& outcome, const std::string& type, const std::string& address)
{
    (type == "A" ? outcome.confirmed4 : outcome.confirmed6) = address;
}

bool ApiAnswer::succeeded() const
{
    return reply().status >= 200 && reply().status < 300;
}

// Without a reply this gives an empty HttpsReply, so callers can read the status without a check.
// Where the difference matters they test result first, as apiFailure does.
const HttpsReply& ApiAnswer::reply() const
{
    static const HttpsReply none;
    return result ? *result : none;
}

const std::vector<Json>& ApiAnswer::items(std::string_view key) const
{
    static const std::vector<Json> none;
    if (!json) {
        return none;
    }
    // An empty key means the body itself is the array. The reference may point into json, so the
    // ApiAnswer has to outlive it.
    return key.empty() ? json->arrayItems() : json->array(key);
}

std::string ApiAnswer::said(std::string_view key) const
{
    return json ? json->string(key) : std::string();
}

// Sends one API request and parses the reply's body whatever its status, since error replies
// explain themselves in JSON too. A secret belongs in the headers, the body or the credentials, as
// those are what is wiped after sending.
ApiAnswer callApi(const UpdateContext& context, const std::string& method, const std::string& url,
                  std::vector<std::string> headers, const std::string& body,
                  bool basicAuthentication)
{
    HttpsRequest request;
    request.method = method;
    request.url = url;
    request.headers = std::move(headers);
    // JSON, unless the service's own call says what it sends.
    if (std::none_of(request.headers.begin(), request.headers.end(),
                     [](const std::string& h) { return h.rfind("Content-Type:", 0) == 0; })) {
        request.headers.push_back("Content-Type: application/json");
    }
    request.body = body;
    if (basicAuthentication) {
        request.basicAuth.emplace(context.config.user, context.config.password);
    }
    ApiAnswer answer{httpsRequest(request, context.https), std::nullopt};
    // The headers, the body and the credentials may hold a key or a token.
    for (std::string& header : request.headers) {
        explicit_bzero(header.data(), header.size());
    }
    explicit_bzero(request.body.data(), request.body.size());
    if (request.basicAuth) {
        explicit_bzero(request.basicAuth->second.data(), request.basicAuth->second.size());
    }
    if (answer.result) {
        answer.json = parseJson(answer.reply().body);
    }
    return answer;
}

// Sorts a failed answer in a fixed order: no reply, refused credentials, trouble at the service,
// anything else. The refusal text follows the service's name and the step follows "did not", so
// both must start with a verb in the fitting form.
Outcome apiFailure(std::string_view service, const ApiAnswer& answer, std::string_view step,
                   std::string_view host, const std::string& refusal, const std::string& message)
{
    const std::string name(service);
    if (!answer.result) {
        return unreachable(service, answer.result.error(), host);
    }
    const long status = answer.reply().status;
    const std::string said = message.empty() ? "" : " (" + message + ")";
    if (status == 401 || status == 403) {
        return Outcome::refusal(name + "-credentials",
                                name + " " + refusal + said + pausedUntilEdited(host));
    }
    // 503 is left out because it usually means "come back later": like 429 it becomes a failure
    // that carries the service's Retry-After. For other statuses retryAfter is 0.
    if (status >= 500 && status != 503) {
        return Outcome::trouble("HTTP" + std::to_string(status),
                                name + " reported trouble on its side (HTTP " +
                                    std::to_string(status) + ")" + pausedForTrouble(host));
    }
    Outcome outcome =
        Outcome::failure("", name + " did not " + std::string(step) + " (HTTP " +
                                 std::to_string(status) + ")" + said + notUpdated(host));
    outcome.retryAfter = status == 429 || status == 503 ? answer.reply().retryAfter : 0;
    return outcome;
}

Sending sendingOf(const UpdateContext& context)
{
    Sending sending;
    sending.ipv4FromConnection = context.config.addressMode() == AddressMode::Server;
    sending.addresses = context.addresses;
    // Only the IPv4 address is dropped. A known IPv6 address is still sent, and ipVersion() then
    // makes the request go over IPv4 so that the service sees that address.
    if (sending.ipv4FromConnection) {
        sending.addresses.v4.reset();
    }
    return sending;
}

Outcome sendEach(const UpdateContext& context, std::vector<HttpsRequest>& requests,
                 const ReplyReader& read)
{
    // A copy, because the context is constant and a preset that wants a contact in the user agent
    // needs its own value.
    HttpsContext https = context.https;
    if (context.preset != nullptr && context.preset->contactInUserAgent) {
        https.userAgent = userAgent(true);
    }
    // With no requests at all this is what comes back: a success that confirms nothing.
    Outcome result = Outcome::success("");
    for (HttpsRequest& request : requests) {
        const HttpsResult sent = httpsRequest(request, https);
        // Wiped as soon as the request is sent, before the result is looked at, so the early
        // returns below do not skip it.
        explicit_bzero(request.url.data(), request.url.size());
        if (!sent) {
            return unreachable(context.preset != nullptr ? context.preset->title
                                                         : "The DNS service",
                               sent.error(), context.host);
        }
        Outcome outcome = read(sent->status, sent->body, context.host, context.preset);
        // The reader sees only the status and the body, so the waiting time is added here.
        if (sent->status == 429 || sent->status == 503) {
            outcome.retryAfter = sent->retryAfter;
        }
        if (outcome.kind != ReplyClass::Success) {
            // What the requests before this one registered stays registered.
            return withProgress(outcome, result);
        }
        // The last code wins but the first confirmation of each family stays: if one request
        // confirms IPv4 and the next IPv6, the result holds both.
        result.code = outcome.code;
        result.confirmed4 = result.confirmed4 ? result.confirmed4 : outcome.confirmed4;
        result.confirmed6 = result.confirmed6 ? result.confirmed6 : outcome.confirmed6;
    }
    return result;
}

Outcome sendOne(const UpdateContext& context, std::string url, int ipVersion,
                Outcome (*read)(long httpStatus, std::string_view body, std::string_view host))
{
    std::vector<HttpsRequest> requests(1);
    requests[0].url = std::move(url);
    requests[0].ipVersion = ipVersion;
    // The lambda adapts a reader that needs no preset to the ReplyReader sendEach expects.
    // Everything else, such as the user agent and Retry-After, works as for several requests.
    return sendEach(context, requests,
                    [read](long status, std::string_view body, std::string_view host,
                           const Preset*) { return read(status, body, host); });
}

} // namespace vrex::updater
