#pragma once

#include "updater/model/Outcome.h"

#include <string>

namespace vrex::updater {

struct Addresses;
struct Config;
class Deadline;

/// Registers host at the addresses by DNS UPDATE: in one message signed with TSIG (HMAC-SHA256,
/// the key named by user with the base64 secret in password) it replaces the host's A rrset, its
/// AAAA rrset, or both. Only a reply signed with the key decides the outcome, apart from the
/// unsigned refusals of a key the name server does not know or cannot verify; anything else that
/// comes back decides nothing. No answer by the deadline is a failure.
Outcome updateByDnsUpdate(const Config& config, const std::string& host, const Addresses& addresses,
                          const Deadline& deadline);

} // namespace vrex::updater
