#pragma once

// The requests and replies of the services that do not speak dyndns2: DuckDNS, Namecheap and
// Cloudflare's API. Each maps onto the classes of Outcome like a dyndns2 reply.

#include "updater/model/DnsName.h"
#include "updater/model/Outcome.h"
#include "updater/net/Https.h"
#include "updater/net/Url.h"
#include "updater/services/Json.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrex::updater {

struct Addresses;
struct Config;
struct UpdateContext;

/// host without the dot that may end a fully qualified name.
std::string withoutFinalDot(std::string_view host);

/// The names that could be the zone of host: zone when it is set, else the parents of host from
/// the nearest to the one below the top-level domain.
std::vector<std::string> zoneCandidates(const std::string& host, const std::string& zone);

/// Where the host lies at a service: the zone, and the host's name in it ("@" for the zone
/// itself).
struct Located {
    std::string zone;
    std::string name; ///< the host relative to the zone, "@" for the zone itself
    /// The relative name as the services that write the zone itself as "" want it.
    std::string relative() const { return name == "@" ? std::string() : name; }
};

/// host (without its final dot) as a name in zone, one of its parents or itself.
Located locatedIn(const std::string& host, const std::string& zone);

/// The answer of a JSON API to one call.
struct ApiAnswer {
    HttpsResult result = Failed{std::string("nothing was asked")};
    std::optional<Json> json; ///< the body, when it is JSON
    /// Transferred with a status of 2xx.
    bool succeeded() const;
    /// The reply; one with status 0 and no body when none arrived.
    const HttpsReply& reply() const;
    /// The string member key of the body's object, "" when there is none.
    std::string said(std::string_view key = "message") const;
    /// The items of the body's array member key, or of the body itself when key is empty;
    /// none when that is no array.
    const std::vector<Json>& items(std::string_view key = {}) const;
};

/// The texts of the elements at the paths asked for ("root/child/grandchild", names as written),
/// in document order; read with expat, so that comments, CDATA sections and whitespace are what
/// XML says they are. A document type declaration (and with it any entity) makes the document
/// unreadable.
struct XmlValues {
    bool wellFormed = false;
    std::map<std::string, std::vector<std::string>> texts;
    /// For a repeated element (recordPath), one entry per element: the texts of the paths asked
    /// for inside it, by their path below it ("Config/PrivateZone").
    std::vector<std::map<std::string, std::string>> records;
    /// The texts at path, none when there are none.
    const std::vector<std::string>& all(const std::string& path) const;
    /// The first text at path, "" when there is none.
    std::string first(const std::string& path) const;
};
XmlValues readXmlValues(std::string_view xml, const std::vector<std::string>& paths,
                        const std::string& recordPath = {});

/// The address records to write: ("A", the IPv4 address) and ("AAAA", the IPv6 address), for
/// each family given.
std::vector<std::pair<std::string, std::string>> addressRecords(const Addresses& addresses);

/// The zone of the host at an API: the first of its zone candidates (see zoneCandidates) that
/// probe answers with a success. A 404 tries the next; any other answer ends the search with what
/// failed makes of it; when none is found, a refusal that names service.
Expected<Located, Outcome> locateZone(const UpdateContext& context, std::string_view service,
                                      const std::function<ApiAnswer(const std::string&)>& probe,
                                      const std::function<Outcome(const ApiAnswer&)>& failed);

/// A record's time to live as the service gave it (value), when that is a number from lowest to
/// highest, the range the service takes; else fallback.
int keptTtl(const Json* value, int lowest, int highest, int fallback);

/// What makes the host's records of one type hold exactly one address, from the values they
/// hold now (in the service's order): a record that holds the address already is kept and
/// nothing is written to it; else the first is changed, or a new one is made when there is none;
/// every other record of the type is deleted, so that no old address stays published.
struct RecordPlan {
    std::optional<std::size_t> keep;   ///< holds the address already
    std::optional<std::size_t> change; ///< to be given the address
    bool create = false;
    std::vector<std::size_t> remove;
    /// Whether anything is to be written.
    bool writes() const { return change || create || !remove.empty(); }
};
RecordPlan planRecords(const std::vector<std::string>& values, const std::string& address);

/// The string member key of each record: the values that planRecords plans with.
std::vector<std::string> valuesOf(const std::vector<const Json*>& records, std::string_view key);

/// failure, with the families that done (the update so far) registered before it came: they
/// stay registered.
Outcome withProgress(Outcome failure, const Outcome& done);

/// The host's records of one type as a service listed them: the answers read (a page each),
/// which the records point into.
struct ListedRecords {
    std::vector<ApiAnswer> pages;
    std::vector<const Json*> held;
};

/// How one service reads and writes a host's records; the record step does the rest.
struct RecordSteps {
    /// The host's records of type, or why they could not be read.
    std::function<Expected<ListedRecords, Outcome>(const std::string& type)> read;
    /// The member of a record that holds its address.
    std::string_view value;
    std::function<ApiAnswer(const std::string& type, const std::string& address)> create;
    /// Gives record the address; what else it holds stays.
    std::function<ApiAnswer(const Json& record, const std::string& type,
                            const std::string& address)>
        change;
    std::function<ApiAnswer(const Json& record)> remove;
    /// What an answer that is no success means at step, for host.
    std::function<Outcome(const ApiAnswer& answer, std::string_view step, const std::string& host)>
        failure;
    /// Whether a write's answer is a success, for a service that says more than its status
    /// does; empty: a 2xx status.
    std::function<bool(const ApiAnswer& answer)> done = {};
};

/// The record step every service with records of its own takes, family by family: read the
/// host's records of the type, keep one that holds the address or change one or create one,
/// delete the others (planRecords), and confirm. The first failure ends it, with what was done
/// before it registered.
Outcome updateRecords(const UpdateContext& context, Outcome done, const RecordSteps& steps);

/// The same for a service whose steps could not be made (its zone not found): that failure.
Outcome updateRecords(const UpdateContext& context, Outcome done,
                      const Expected<RecordSteps, Outcome>& steps);

/// What the host's records of type hold, read as the record step reads them.
Expected<std::vector<std::string>> heldRecords(const RecordSteps& steps, std::string_view type);
Expected<std::vector<std::string>> heldRecords(const Expected<RecordSteps, Outcome>& steps,
                                               std::string_view type);

/// A host's record set of one type, at a service that writes it whole: none, or the answer
/// that gave it and the addresses it holds.
struct RecordSet {
    std::optional<ApiAnswer> answer; ///< none: the service has no record set of the type
    std::vector<std::string> values;
};

/// How a service whose record sets are written whole reads and writes the host's.
struct RecordSetSteps {
    /// The host's record set of type, or why it could not be read.
    std::function<Expected<RecordSet, Outcome>(const std::string& type)> read;
    /// Makes the record set of type hold exactly address, from current, the set as read (what
    /// else it holds, such as its time to live, is the service's to keep).
    std::function<ApiAnswer(const std::string& type, const std::string& address,
                            const RecordSet& current)>
        write;
    /// What an answer that is no success means at step, for host.
    std::function<Outcome(const ApiAnswer& answer, std::string_view step, const std::string& host)>
        failure;
};

/// The record set a service's answer to reading it gives: none for a 404, else the addresses
/// that values finds in its JSON; what failed makes of any other answer that is no success.
Expected<RecordSet, Outcome>
recordSetIn(ApiAnswer answer, const std::function<std::vector<std::string>(const Json&)>& values,
            const std::function<Outcome(const ApiAnswer&)>& failed);

/// The strings of the array member key of json.
std::vector<std::string> stringsOf(const Json& json, std::string_view key);

/// The record set step, family by family: a set that holds exactly the address is left as it
/// is, any other is written; the first failure ends it, with what was done before registered.
Outcome updateRecordSets(const UpdateContext& context, Outcome done,
                         const Expected<RecordSetSteps, Outcome>& steps);

/// What the host's record set of type holds, read as the record set step reads it.
Expected<std::vector<std::string>> heldRecordSets(const Expected<RecordSetSteps, Outcome>& steps,
                                                  std::string_view type);

/// An OAuth 2.0 access token from answer, the token endpoint's answer to a request of service's
/// (RFC 6749, section 5): a refusal in its words (error_description) for a 400 or 401, which
/// name the credentials it does not take.
Expected<std::string, Outcome> accessTokenOf(const ApiAnswer& answer, std::string_view service,
                                             std::string_view credentials, const std::string& host);

/// A bearer token for the calls of one run, wiped when the run is done with it.
class BearerToken {
public:
    explicit BearerToken(std::string token) : m_token(std::move(token)) {}
    BearerToken(const BearerToken&) = delete;
    BearerToken& operator=(const BearerToken&) = delete;
    ~BearerToken();
    /// The Authorization header that presents it.
    std::string header() const { return "Authorization: Bearer " + m_token; }

private:
    std::string m_token;
};

/// words when user or password of config is empty, else nullptr: the credential check of a
/// service that needs both.
const char* unlessUserAndPassword(const Config& config, const char* words);

/// Whether a record's value is address, both read as addresses of its family.
bool sameAddress(std::string_view value, const std::string& address);

/// Notes address as the one the service now holds for the record type ("A" or "AAAA").
void confirm(Outcome& outcome, const std::string& type, const std::string& address);

/// One call of a JSON API at url, with the headers given besides the content type.
ApiAnswer callApi(const UpdateContext& context, const std::string& method, const std::string& url,
                  std::vector<std::string> headers, const std::string& body = {},
                  bool basicAuthentication = false);

/// What an answer of service that is no success means: not reached, or a 401 or 403 (the
/// credentials or their rights, refusal tells which in the service's terms) a refusal, a 5xx
/// trouble, anything else a failure of step that backs off (at least its Retry-After for a
/// 429); the service's own words (message) are shown.
Outcome apiFailure(std::string_view service, const ApiAnswer& answer, std::string_view step,
                   std::string_view host, const std::string& refusal, const std::string& message);

/// An answer that could not be reached: the failure is an error, the host backs off.
Outcome unreachable(std::string_view service, std::string_view why, std::string_view host);

/// text with every byte outside the unreserved characters of RFC 3986 as %XX.
std::string percentEncoded(std::string_view text);

/// The DuckDNS subdomain of host: host without ".duckdns.org", else its first label.
std::string duckDnsDomain(std::string_view host);

/// The DuckDNS update URL; with no IPv4 address the service takes the one it sees, unless an
/// IPv6 address is given (then it takes none).
std::string duckDnsUrl(std::string_view server, std::string_view host, const Addresses& addresses,
                       std::string_view token);

/// A DuckDNS reply: "OK" is a success, "KO" a refusal (the token or the domain is wrong).
Outcome duckDnsOutcome(long httpStatus, std::string_view body, std::string_view host);

/// Namecheap's host and domain for host: the domain is zone when given, else host itself when it
/// has two labels, else host without its first label; the host is "@" when host is the domain.
std::pair<std::string, std::string> namecheapNames(std::string_view host, std::string_view zone);

/// The Namecheap update URL; without ipv4 the service takes the address it sees.
std::string namecheapUrl(std::string_view server, std::string_view host, std::string_view zone,
                         std::string_view password, const std::optional<std::string>& ipv4);

/// A Namecheap reply: XML whose ErrCount is 0 is a success; errors are refusals in the
/// service's words.
Outcome namecheapOutcome(long httpStatus, std::string_view body, std::string_view host);

/// What a Cloudflare API reply says.
struct CloudflareReply {
    bool success = false;
    std::optional<Json> json;     ///< the whole reply, when it is JSON
    std::string errors;           ///< the errors' codes and messages, for the user
    std::vector<long long> codes; ///< the errors' codes
};
CloudflareReply readCloudflareReply(std::string_view body);

/// The outcome of a Cloudflare reply that is not a success: an invalid token or a missing
/// permission is a refusal, a 5xx trouble, anything else an error. step says what was asked.
Outcome cloudflareFailure(long httpStatus, const CloudflareReply& reply, std::string_view host,
                          std::string_view step);

} // namespace vrex::updater
