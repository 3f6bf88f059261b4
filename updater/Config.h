#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrex::updater {

/// The updater's configuration, "vrex.conf": one "key = value" per line, "#" starts a comment line.
/// A value in double quotes is taken literally, with \" and \\ inside.
struct Config {
    std::string user;
    std::string password;
    std::string users;               ///< the local users who may run the updater, comma-separated
    std::string protocol = "dyndns2";
    std::string server;
    std::string cafile;
    std::string address = "server"; ///< "server": the service takes the address it sees; "local"
    std::string zone;                ///< rfc2136: the zone the host lies in
    std::string ttl = "60";          ///< rfc2136: the time to live of the record, in seconds

    /// The local users who may run the updater.
    std::vector<std::string> allowedUsers() const;
};

/// A problem in a file, by its line (0 when it is about the file as a whole).
struct FileError {
    int line = 0;
    std::string message;
};

/// The longest line a configuration or state file may have.
inline constexpr std::size_t MaxLineLength = 4096;

/// Parses the text of vrex.conf. Unknown keys, keys given twice, lines without "=", overlong lines
/// and unterminated quotes are errors: a configuration is used whole or not at all.
std::optional<FileError> parseConfig(std::string_view text, Config& config);

/// Checks what a run with this configuration needs: a known protocol and address mode, a server
/// (an https:// URL for dyndns2), a zone for rfc2136, a user name fit for the protocol.
std::optional<std::string> checkConfig(const Config& config);

/// The text of a new vrex.conf for the three answers of the first-run dialog.
std::string newConfigText(std::string_view user, std::string_view password, std::string_view users);

/// A value as written into vrex.conf: quoted when it would not read back as it is otherwise.
std::string configValue(std::string_view value);

} // namespace vrex::updater
