#pragma once

// Host names as DNS compares them: without regard to case, and internationalised names
// (IDNA 2008, by libidn2) by their ASCII form, so that "bücher.example" and
// "xn--bcher-kva.example" are one name.

#include <optional>
#include <string>
#include <string_view>

namespace vrex::updater {

/// name in its ASCII form, lower case and without a final dot: labels in another script become
/// their "xn--" form. Text that is no valid UTF-8 is read as Latin-1, the front end's 8-bit text.
/// A first label "*" (a wildcard) is kept. nullopt when name cannot be written so.
std::optional<std::string> asciiName(std::string_view name);

/// name with its "xn--" labels in their own script, as services that show names so expect
/// them; name itself where it has none or they cannot be read.
std::string unicodeName(std::string_view name);

/// Whether two DNS names are the same: case, a final dot and the form of their internationalised
/// labels aside.
bool sameDnsName(std::string_view a, std::string_view b);

/// Whether name is a wildcard ("*.example.org").
bool isWildcard(std::string_view name);

} // namespace vrex::updater
