#pragma once

#include "updater/model/Outcome.h"

#include <string>
#include <vector>

namespace vrex::updater {

inline constexpr const char* ConfigFileName = UpdaterConfigFile;
inline constexpr const char* StateFileName = UpdaterStateFile;

/// "--config FILE": the configuration to use instead of vrex.conf in the current directory; its
/// state lies beside it (FILE's name with ".state" for ".conf"), or, for a system service, in
/// the state directory systemd gives it ($STATE_DIRECTORY).
void useConfigFile(const std::string& path);

/// "--all": registers each host of the configuration's "hosts" once, each with its own state,
/// pauses, verification and time; each host's outcome is one line on standard error. Exit 0
/// when all succeeded, else the code of the most serious outcome.
int registerAll();

/// "--makeconf": reads user name, password and allowed users from standard input and writes a
/// new vrex.conf, private to its owner from its creation on.
int makeConfig();

/// "--host NAME": registers NAME once, unless the state says there is nothing to do or the host
/// is paused.
int registerHost(const std::string& name);

/// "--set [KEY=VALUE...]": changes those settings of vrex.conf in place (its comments and other
/// lines kept, private to its owner), taken from the arguments or, without any, from the lines
/// of standard input, the only place a password may come from.
int setConfig(const std::vector<std::string>& arguments);

/// "--status [--host NAME]": reports each host of vrex.state (or NAME alone) on standard output;
/// the exit code says whether every one is verified at its name servers.
int showStatus(const std::string& name);

} // namespace vrex::updater
